"""The comment pipeline in Python, for comparison with comments_bench: read an
information file with json, regroup the replies, write the workbook with
openpyxl's write-only mode and the text file.

    python3 comments_bench.py INFO_JSON OUT_DIR LIMIT
"""
import json
import os
import sys
import time

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

SEP = " · "


def group(comments, limit):
    heads = [c for c in comments if c.get("parent") in (None, "", "root")]
    index = {c.get("id"): c for c in comments}
    groups = {}
    for c in comments:
        if c.get("parent") in (None, "", "root"):
            continue
        seen, cur, root = set(), c, None
        while True:
            p = cur.get("parent")
            if p in (None, "", "root"):
                root = cur.get("id")
                break
            if p not in index or p in seen:
                break
            seen.add(p)
            cur = index[p]
        if root is None:
            root = (c.get("id") or "").split(".")[0]
        groups.setdefault(root, []).append(c)

    def row(c, no, sub, label, replies=0):
        ts = c.get("timestamp") or 0
        return {
            "no": no, "sub": sub, "label": label, "author": c.get("author") or "",
            "is_owner": bool(c.get("author_is_uploader")), "is_pinned": bool(c.get("is_pinned")),
            "text": (c.get("text") or "").strip(), "likes": int(c.get("like_count") or 0),
            "replies": replies, "date": time.strftime("%Y-%m-%d", time.localtime(ts)) if ts else "",
        }

    rows, placed = [], set()
    for i, h in enumerate(heads[:limit], 1):
        g = groups.get(h.get("id"), [])
        rows.append(row(h, i, 0, str(i), len(g)))
        placed.add(h.get("id"))
        for j, r in enumerate(g, 1):
            rows.append(row(r, i, j, f"{i}-{j}"))
            placed.add(r.get("id"))
    if len(heads) <= limit:
        b, k = len(heads[:limit]), 0
        for c in comments:
            if c.get("id") in placed:
                continue
            k += 1
            top = c.get("parent") in (None, "", "root")
            rows.append(row(c, b + k, 0 if top else 1, str(b + k) if top else f"{b + k}-?"))
    return rows


def write_xlsx(meta, rows, path):
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("댓글")
    widths = [8, 10, 24, 11, 78, 9, 8, 19]
    for i, w in enumerate(widths):
        ws.column_dimensions[chr(65 + i)].width = w
    border = Border(bottom=Side(style="thin", color="FFE2E5EA"))
    fonts = [Font(size=10, color="FF1B2430"), Font(size=10, color="FF8A2030")]
    bold_owner = Font(size=10, color="FF8A2030", bold=True)
    fill = PatternFill("solid", fgColor="FFF7E7EA")
    center = Alignment(horizontal="center", vertical="top")
    top = Alignment(vertical="top")
    wrap = Alignment(vertical="top", wrap_text=True)
    aligns = [center, center, top, center, wrap, center, center, top]

    def cell(v, font=None, f=None, a=None, b=None):
        c = WriteOnlyCell(ws, value=v)
        if font: c.font = font
        if f: c.fill = f
        if a: c.alignment = a
        if b: c.border = b
        return c

    ws.append([cell(meta["title"], Font(bold=True, size=14, color="FF1B2430"))])
    ws.append([cell(SEP.join(x for x in [meta["channel"], meta["watch"], "수집 now", meta["summary"]] if x),
                    Font(size=10, color="FF6B7280"))])
    ws.append([cell("⚠ note", Font(size=10, color="FF9A5B00"))])
    ws.append([])
    head = Font(bold=True, color="FFFFFFFF")
    hfill = PatternFill("solid", fgColor="FF15325E")
    hal = Alignment(horizontal="center", vertical="center")
    ws.append([cell(h, head, hfill, hal) for h in ["#", "구분", "작성자", "채널 주인", "댓글 내용", "좋아요", "답글", "작성일"]])
    for r in rows:
        o = r["is_owner"]
        kind = "📌 고정" if r["is_pinned"] else ("└ 답글" if r["sub"] else "원댓글")
        vals = [r["label"], kind, r["author"], "채널 주인" if o else None, r["text"], r["likes"],
                None if r["sub"] else r["replies"], r["date"]]
        ws.append([cell(v, bold_owner if (o and i == 3) else fonts[o], fill if o else None, aligns[i], border)
                   for i, v in enumerate(vals)])
    wb.save(path)


def write_txt(meta, rows, path):
    lines = [meta["title"], meta["channel"], meta["watch"], "", "수집 now" + SEP + meta["summary"], "⚠ note",
             "=" * 68, ""]
    for r in rows:
        tags = []
        if r["is_pinned"]: tags.append("📌고정")
        if r["is_owner"]: tags.append("채널 주인")
        tags.append("@" + r["author"].lstrip("@") if r["author"] else "익명")
        if r["likes"]: tags.append(f"♥{r['likes']}")
        if r["date"]: tags.append(r["date"])
        if not r["sub"] and r["replies"]: tags.append(f"답글 {r['replies']}")
        if r["sub"]:
            lines.append(f"  └ [{r['label']}] " + SEP.join(tags))
            lines.extend("    " + x for x in (r["text"].split("\n") or [""]))
        else:
            lines.append(f"[{r['label']}] " + SEP.join(tags))
            lines.extend(r["text"].split("\n") or [""])
        lines.append("")
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        f.write("\r\n".join(lines))


def main():
    info_path, out_dir, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(info_path, encoding="utf-8") as f:
        info = json.load(f)
    comments = info.get("comments") or []
    rows = group(comments, limit)
    del info, comments
    n = len(rows)
    t = sum(1 for r in rows if r["sub"] == 0)
    o = sum(1 for r in rows if r["is_owner"])
    meta = {"title": "bench", "channel": "channel", "watch": "https://www.youtube.com/watch?v=x",
            "summary": f"총 {n}건 (원댓글 {t} · 답글 {n - t}) · 채널 주인 {o}건"}
    os.makedirs(out_dir, exist_ok=True)
    write_xlsx(meta, rows, os.path.join(out_dir, "py - 댓글.xlsx"))
    write_txt(meta, rows, os.path.join(out_dir, "py - 댓글.txt"))


if __name__ == "__main__":
    main()
