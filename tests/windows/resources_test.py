#!/usr/bin/env python3
"""What the Windows programs carry, read from their files: the manifest (the
UTF-8 code page, per-monitor-v2 DPI, Common Controls 6, asInvoker), the
Korean version resource, the icon in every size and no debug information;
a test program keeps no code-page manifest. (The manifest test program shows
that this manifest makes GetACP() 65001.)

Usage: resources_test.py BIN_DIR"""
import os
import subprocess
import sys

failures = 0


def check(name, ok):
    global failures
    print(("ok   " if ok else "FAIL ") + name)
    if not ok:
        failures += 1


def sections(path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", path], capture_output=True, text=True).stdout
    return {line.split()[1] for line in out.splitlines() if line[:1] == " " and len(line.split()) > 1
            and line.split()[0].isdigit()}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    icon = open(os.path.join(os.path.dirname(__file__), "..", "..", "res", "icon", "vellomi.ico"), "rb").read()
    icon_count = int.from_bytes(icon[4:6], "little")
    check("the icon file holds every size", icon_count >= 10)
    for exe, description in (("vellomi.exe", "Vellomi — YouTube 영상·자막·댓글 저장"),
                             ("vellomi-serve.exe", "Vellomi 엔진 (창 없는 실행)")):
        data = open(os.path.join(bin_dir, exe), "rb").read()
        for needle in (b"<activeCodePage", b">UTF-8</activeCodePage>", b">PerMonitorV2</dpiAwareness>",
                       b'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', b'level="asInvoker"'):
            check(f"{exe}: manifest has {needle.decode()}", needle in data)
        for text in ("041204b0", "ProductName", "FileVersion", "Vellomi", description):
            check(f"{exe}: version resource has {text}", text.encode("utf-16-le") in data)
        # Every image of the icon is in the program as it is in the file.
        offsets = [int.from_bytes(icon[6 + 16 * i + 12:6 + 16 * i + 16], "little") for i in range(icon_count)]
        sizes = [int.from_bytes(icon[6 + 16 * i + 8:6 + 16 * i + 12], "little") for i in range(icon_count)]
        check(f"{exe}: carries the icon's {icon_count} images",
              all(icon[o:o + n] in data for o, n in zip(offsets, sizes)))
        found = sections(os.path.join(bin_dir, exe))
        check(f"{exe}: no debug information", not any(s.startswith(".debug_") for s in found))
        check(f"{exe}: names its debug file apart", ".gnu_debuglink" in found
              and os.path.isfile(os.path.join(bin_dir, exe + ".debug")))
    test_program = open(os.path.join(bin_dir, "windows_core_tests.exe"), "rb").read()
    check("a test program keeps no code-page manifest", b"<activeCodePage" not in test_program)
    print(f"resources_test: {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
