"""Reads a comment workbook back with openpyxl and prints what the tests check, as JSON."""
import json
import re
import sys

import openpyxl
from openpyxl.utils import get_column_letter

# How Excel reads a cell text: "_xHHHH_" is one character.
ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def excel_text(value):
    if not isinstance(value, str):
        return value
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), value)


def color(c):
    return c.rgb if c is not None and isinstance(c.rgb, str) else None


wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = []
for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=8):
    out = []
    for c in row:
        out.append({
            "value": c.value,
            "excel": excel_text(c.value),
            "type": c.data_type,
            "bold": bool(c.font.b),
            "size": c.font.sz,
            "font": color(c.font.color),
            "fill": c.fill.fill_type,
            "fill_color": color(c.fill.fgColor) if c.fill.fill_type else None,
            "h": c.alignment.horizontal,
            "v": c.alignment.vertical,
            "wrap": bool(c.alignment.wrap_text),
            "bottom": c.border.bottom.style if c.border.bottom else None,
            "bottom_color": color(c.border.bottom.color) if c.border.bottom else None,
        })
    cells.append(out)
print(json.dumps({
    "sheets": wb.sheetnames,
    "cells": cells,
    "widths": [ws.column_dimensions[get_column_letter(i)].width for i in range(1, 9)],
    "heights": {str(k): v.height for k, v in ws.row_dimensions.items() if v.height},
    "freeze": ws.freeze_panes,
    "filter": ws.auto_filter.ref,
    "merged": [str(r) for r in ws.merged_cells.ranges],
}, ensure_ascii=False))
