#!/usr/bin/env bash
# The whole self-update under Wine on an X display, with the real installers:
# this version installed by its installer into a Korean folder, an update
# server on 127.0.0.1 over HTTPS (its authority made here and trusted through
# the test setting update_ca_file) offering the installer of the next
# version, built from the same files by the same script. The program
# downloads it, checks its hash, hands off to the .cmd helper and ends; the
# helper runs the installer with its switches, the next version's entry and
# log appear, the program starts again, and nothing is left in Temp. The
# silent uninstaller then closes the running program through its window.
#
# Usage: self_update_test.sh BUILD_DIR   (WINEPREFIX and DISPLAY set by the caller)
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d /tmp/vellomi-wine-update-XXXXXX)
APP_PID= SERVER_PID=
. "$(dirname "$0")/wine_common.sh"

UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellomi'
cleanup() {
  for pid in $APP_PID $SERVER_PID; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  wine taskkill /F /IM vellomi.exe >/dev/null 2>&1
  wine reg delete "$UNINSTALL_KEY" /f >/dev/null 2>&1
  wine reg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f >/dev/null 2>&1
  rm -rf "$WORK" "${TARGET_TOP:-/nonexistent}" "${DATA:-/nonexistent}"
}
trap cleanup EXIT

if locale -a 2>/dev/null | grep -qi '^ko_KR\.utf-\?8$' || [ -d "${LOCPATH:-/nonexistent}/ko_KR.UTF-8" ]; then
  export LANG=ko_KR.UTF-8 LC_ALL=ko_KR.UTF-8
else
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
fi
wineserver -w

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
NEXT=$(awk -F. '{printf "%d.%d.%d", $1, $2, $3 + 1}' <<<"$VERSION")
win_env() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
LOCAL_WIN=$(win_env LOCALAPPDATA)
LOCAL=$(winepath -u "$LOCAL_WIN" 2>/dev/null)
TEMP_UNIX=$(winepath -u "$(win_env TEMP)" 2>/dev/null)
DATA=$LOCAL/Vellomi
rm -rf "$DATA"
TARGET_WIN="$LOCAL_WIN\\업데이트 테스트\\Vellomi"
TARGET_TOP="$LOCAL/업데이트 테스트"
DIR=$TARGET_TOP/Vellomi

# The next version's installer over the same files.
makensis -V1 -INPUTCHARSET UTF8 -DVERSION="$NEXT" -DSTAGE="$BUILD/installer-stage" \
  -DOUTFILE="$WORK/Vellomi-$NEXT-setup.exe" -DICON="$ROOT/res/icon/vellomi.ico" \
  "$ROOT/packaging/windows/vellomi.nsi" >"$WORK/makensis.out" 2>&1
check "the next version's installer is built" test -s "$WORK/Vellomi-$NEXT-setup.exe"

wine "$BUILD/Vellomi-$VERSION-setup.exe" /SILENT "/DIR=$TARGET_WIN" >/dev/null 2>&1
wineserver -w
check "this version is installed" test -f "$DIR/unins000.exe"

# The update server: its authority, its certificate for 127.0.0.1, and its answers.
make_localhost_cert "Vellomi Update Test CA"
SHA=$(sha256sum "$WORK/Vellomi-$NEXT-setup.exe" | cut -d' ' -f1)
cat >"$WORK/server.py" <<'PY'
import http.server, json, os, ssl, sys
work, next_version, sha = sys.argv[1], sys.argv[2], sys.argv[3]
setup = os.path.join(work, f"Vellomi-{next_version}-setup.exe")
served = os.path.join(work, "served")

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        with open(os.path.join(work, "server.log"), "a") as f:
            f.write(self.requestline + "\n")

    def send(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/check"):
            # Once the installer went out, the next start finds nothing newer.
            if os.path.exists(served):
                reply = {"update_available": False}
            else:
                base = f"https://localhost:{self.server.server_address[1]}"
                reply = {"update_available": True, "latest_version": next_version,
                         "download": f"{base}/dl/setup.exe", "sha256": sha}
            self.send(json.dumps(reply).encode(), "application/json")
        elif self.path == "/dl/setup.exe":
            with open(setup, "rb") as f:
                body = f.read()
            open(served, "w").close()
            self.send(body, "application/octet-stream")
        else:
            self.send_error(404)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(work, "port"), "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
PY
python3 "$WORK/server.py" "$WORK" "$NEXT" "$SHA" &
SERVER_PID=$!
wait_until 30 test -s "$WORK/port"
PORT=$(cat "$WORK/port")
cat >"$WORK/services.json" <<JSON
{"update_base": "https://localhost:$PORT", "update_ca_file": "$(win_path "$WORK/ca.pem" | sed 's/\\/\\\\/g')",
 "data_api_base": "http://127.0.0.1:9/youtube/v3", "github_api_base": "http://127.0.0.1:9",
 "ffmpeg_zips": [{"url": "http://127.0.0.1:9/ffmpeg.zip", "sha256": ""}]}
JSON
export VELLOMI_SERVICES VELLOMI_PORT=0
VELLOMI_SERVICES=$(win_path "$WORK/services.json")
unset VELLOMI_NO_AUTOUPDATE
# The page goes to a browser that only records it.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s/opened.txt"\n' "$WORK" >"$WORK/browser.sh"
chmod +x "$WORK/browser.sh"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$WORK/browser.sh" /f >/dev/null 2>&1

(cd "$WORK" && exec wine "$DIR/vellomi.exe" >"$WORK/app.out" 2>&1) &
APP_PID=$!
downloaded() { [ -e "$WORK/served" ]; }
check "the program fetched the next installer" wait_until 60 downloaded
app_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
check "the program ends for the installer" wait_until 60 app_ended
wait "$APP_PID" 2>/dev/null
APP_PID=
entry_version() {
  rm -f "$WORK/entry.reg"
  wine reg export "$UNINSTALL_KEY" "$(win_path "$WORK")\\entry.reg" >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$WORK/entry.reg" | tr -d '\r' | grep -qx "\"DisplayVersion\"=\"$NEXT\""
}
check "the helper ran the next version's installer" wait_until 180 entry_version
SETUP_LOG=$DATA/setup.log
check "the installer logged with the helper's switches" grep -q "Vellomi $NEXT 설치 시작: .*/SILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL" "$SETUP_LOG"
check "the installer logged the program's own folder" grep -qF "설치 폴더: $TARGET_WIN" "$SETUP_LOG"
# The entry is written before the log's last line: wait for that line.
check "the installer finished" wait_until 60 grep -q '설치를 마쳤습니다\.' "$SETUP_LOG"
host_window() { [ -n "$(xdotool search --onlyvisible --name "^Vellomi v$VERSION\$" 2>/dev/null)" ]; }
check "the helper started the program again" wait_until 120 host_window
check "the program asked the server once more and went on" grep -c '^GET /check' "$WORK/server.log" | grep -q '^[2-9]'
# The helper and the installer it ran; the running program's own redirect
# page (vellomi-open-…) belongs to it while it runs.
leftovers() { ls "$TEMP_UNIX" 2>/dev/null | grep -v '^vellomi-open-' | grep -Ei 'vellomi|\.cmd$|setup' ; }
helper_gone() { [ -z "$(leftovers)" ]; }
check "nothing is left in Temp" wait_until 60 helper_gone

# The silent uninstaller closes the running program through its host window,
# well before it would end it by force.
wine "$DIR/unins000.exe" /S /LOG="$(win_path "$WORK/uninstall.log")" >/dev/null 2>&1
closed() { ! host_window && grep -q '종료되었습니다' "$WORK/uninstall.log" 2>/dev/null; }
check "the uninstaller closes the running program" wait_until 60 closed
check "without ending it by force" bash -c "! grep -q '10초' '$WORK/uninstall.log'"
uninstalled() { [ ! -e "$DIR" ]; }
check "the uninstaller removes the program" wait_until 60 uninstalled

if [ $failures -ne 0 ]; then
  echo "--- update log"; cat "$DATA/update.log" 2>/dev/null | tail -n 20
  echo "--- setup log"; cat "$SETUP_LOG" 2>/dev/null
  echo "--- server"; cat "$WORK/server.log" 2>/dev/null
  echo "--- Temp"; leftovers
  echo "--- program"; tail -n 20 "$WORK/app.out"
fi
echo "self_update_test: $failures failed"
[ $failures -eq 0 ]
