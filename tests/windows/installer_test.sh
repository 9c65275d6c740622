#!/usr/bin/env bash
# The installer under Wine, run the way the self-update's helper runs it
# (the same switches, through cmd's start /wait) into a folder whose name
# holds Korean and a space: the files, unins000.exe, the Start-menu shortcut
# with the program's ID, the uninstall entry, the script's own log, and the
# program not started. Then the uninstaller with /S: a running engine is
# ended, the program's files, shortcut and entry go, the data folder stays.
#
# Usage: installer_test.sh SETUP_EXE   (WINEPREFIX set by the caller)
set -uo pipefail
SETUP=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$(mktemp -d /tmp/vellomi-wine-setup-XXXXXX)
SERVE_PID=
. "$(dirname "$0")/wine_common.sh"

cleanup() {
  if [ -n "$SERVE_PID" ] && kill -0 "$SERVE_PID" 2>/dev/null; then
    kill "$SERVE_PID" 2>/dev/null
    wait "$SERVE_PID" 2>/dev/null
  fi
  rm -rf "$WORK" "${TARGET_UNIX:-/nonexistent}" "${DATA:-/nonexistent}"
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellomi' /f >/dev/null 2>&1
}
trap cleanup EXIT

# Korean text passes through the environment and the command line as UTF-8.
# The caller may name a LOCPATH that holds ko_KR.UTF-8.
if locale -a 2>/dev/null | grep -qi '^ko_KR\.utf-\?8$' || [ -d "${LOCPATH:-/nonexistent}/ko_KR.UTF-8" ]; then
  export LANG=ko_KR.UTF-8 LC_ALL=ko_KR.UTF-8
else
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
fi

win_env() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
LOCAL_WIN=$(win_env LOCALAPPDATA)
LOCAL=$(winepath -u "$LOCAL_WIN" 2>/dev/null)
[ -d "$LOCAL" ] || { echo "no LOCALAPPDATA in the Wine prefix" >&2; exit 1; }
DATA=$LOCAL/Vellomi
rm -rf "$DATA"
PROGRAMS_MENU=$(winepath -u "$(win_env APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)
SHORTCUT=$PROGRAMS_MENU/Vellomi.lnk
rm -f "$SHORTCUT"

TARGET_WIN="$LOCAL_WIN\\설치 테스트 폴더\\Vellomi"
TARGET_UNIX=$(winepath -u "$TARGET_WIN" 2>/dev/null)
rm -rf "$(dirname "$TARGET_UNIX")"
TARGET_UNIX=$(dirname "$TARGET_UNIX")
LOG_UNIX="$WORK/설치 기록.log"

# The helper's own line, with its variables set the way the program sets them.
printf '@echo off\r\nstart "" /wait "%%VELLOMI_SETUP%%" /SILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL /DIR="%%VELLOMI_DIR%%" /LOG="%%VELLOMI_LOG%%"\r\n' >"$WORK/run.cmd"
VELLOMI_SETUP=$(win_path "$SETUP") VELLOMI_DIR=$TARGET_WIN VELLOMI_LOG=$(win_path "$LOG_UNIX") \
  wine cmd /c "$(win_path "$WORK/run.cmd")" >"$WORK/setup.out" 2>&1
check "the installer ends with 0" test $? -eq 0
wineserver -w

DIR=$TARGET_UNIX/Vellomi
for f in vellomi.exe vellomi-serve.exe unins000.exe 설명서.html web/index.html web/app.js; do
  check "installed: $f" test -f "$DIR/$f"
done
check "installed: the tool folder bin" test -d "$DIR/bin"
check "no debug file is installed" bash -c "! ls '$DIR'/*.debug >/dev/null 2>&1"
check "the Start-menu shortcut" test -f "$SHORTCUT"
# The shortcut names the program and carries its AppUserModelID (UTF-16 text in the link).
lnk_has() { tr -d '\0' <"$SHORTCUT" | grep -aq "$1"; }
check "the shortcut points at the program" lnk_has 'vellomi.exe'
# Wine's shell link takes the ID through its property store but keeps none
# of it in the file (its SetValue is a stub), so the script's own report of
# the call is what can be checked here; Windows writes it into the link.
check "the installer gave the shortcut the program's ID" grep -q $'바로 가기 앱 ID 설정 결과: 0\r$' "$LOG_UNIX"
# A value of the uninstall entry, read from reg's UTF-16 export (its console
# output would turn Korean into the OEM code page).
reg_value() {
  rm -f "$WORK/entry.reg"
  wine reg export 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellomi' \
    "$(win_path "$WORK")\\entry.reg" >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$WORK/entry.reg" | tr -d '\r' |
    sed -n "s/^\"$1\"=\"\(.*\)\"\$/\1/p" | sed -e 's/\\"/"/g' -e 's/\\\\/\\/g'
}
check "uninstall entry: name" test "$(reg_value DisplayName)" = Vellomi
check "uninstall entry: version" grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+$' <<<"$(reg_value DisplayVersion)"
check "uninstall entry: the uninstaller" test "$(reg_value UninstallString)" = "\"$TARGET_WIN\\unins000.exe\""
check "uninstall entry: the folder" test "$(reg_value InstallLocation)" = "$TARGET_WIN"
check "the log has the script's own lines" grep -q '설치를 마쳤습니다\.' "$LOG_UNIX"
check "the log names the folder" grep -qF "설치 폴더: $TARGET_WIN" "$LOG_UNIX"
check "the log ends its lines in CR LF" bash -c "head -n 1 '$LOG_UNIX' | grep -q $'\r\$'"
# The program creates its data folder before anything else: none means it never ran.
check "a silent install does not start the program" test ! -e "$DATA"

# The installed engine runs from the Korean folder, holding the program's lock.
mkdir -p "$WORK/out"
write_services "$WORK/services.json"
(exec wine "$DIR/vellomi-serve.exe" >"$WORK/serve.out" 2>&1) &
SERVE_PID=$!
served() { grep -q '^http://127\.0\.0\.1:' "$WORK/serve.out"; }
check "the installed engine starts" wait_until 60 served
echo '{"outdir": "keep"}' >"$DATA/config.json"

UNINSTALL_LOG="$WORK/제거 기록.log"
wine "$DIR/unins000.exe" /S /LOG="$(win_path "$UNINSTALL_LOG")" >"$WORK/uninstall.out" 2>&1
check "the uninstaller starts" test $? -eq 0
# It runs on from a copy of itself and ends the engine (which has no window) after its wait.
uninstalled() { [ ! -e "$DIR/unins000.exe" ] && [ ! -e "$DIR/vellomi.exe" ]; }
check "the uninstaller removes the program" wait_until 120 uninstalled
engine_gone() { ! kill -0 "$SERVE_PID" 2>/dev/null; }
check "the running engine was ended" wait_until 30 engine_gone
wait "$SERVE_PID" 2>/dev/null
SERVE_PID=
wineserver -w
check "the install folder is gone" test ! -e "$DIR"
check "the shortcut is gone" test ! -e "$SHORTCUT"
check "the uninstall entry is gone" test -z "$(reg_value DisplayName)"
check "the data folder stays without the tick" test -f "$DATA/config.json"

if [ $failures -ne 0 ]; then
  echo "--- installer log"; cat "$LOG_UNIX" 2>/dev/null
  echo "--- installer output"; cat "$WORK/setup.out"
  echo "--- uninstaller log"; cat "$UNINSTALL_LOG" 2>/dev/null
fi
echo "installer_test: $failures failed"
[ $failures -eq 0 ]
