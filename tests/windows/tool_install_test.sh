#!/usr/bin/env bash
# The tool installs of a first start, in their Windows form, under Wine: on an
# empty tool folder "필요한 도구 준비하기" (POST /api/prepare-tools) installs
# yt-dlp.exe, ffmpeg.exe/ffprobe.exe and deno.exe from a local HTTPS release
# server standing for the publishers (its own authority, trusted through the
# test setting update_ca_file), each checked against the checksum published
# beside it. Wrong digests first: nothing is installed and the folder stays
# as it was. Then GET /api/tools finds every tool in the user's tool folder.
#
# Every archive holds the cross-built fake tool standing for the real
# programs: no Windows yt-dlp, ffmpeg or Deno can be had offline. One script
# answers --version for every one of them; its date version reads as a Deno
# new enough for yt-dlp as well.
#
# Usage: tool_install_test.sh BIN_DIR   (WINEPREFIX set by the caller)
set -uo pipefail
BIN=$(cd "$1" && pwd)
WORK=$(mktemp -d /tmp/vellomi-wine-tools-XXXXXX)
SERVE_PID= SERVER_PID=
. "$(dirname "$0")/wine_common.sh"

cleanup() {
  if [ -n "$SERVE_PID" ] && kill -0 "$SERVE_PID" 2>/dev/null; then
    kill -INT "$SERVE_PID" 2>/dev/null
    wait "$SERVE_PID" 2>/dev/null
  fi
  [ -n "$SERVER_PID" ] && { kill "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null; }
  rm -rf "$WORK" "${DATA:-/nonexistent}"
}
trap cleanup EXIT

json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
export LANG=ko_KR.UTF-8 LC_ALL=ko_KR.UTF-8

LOCAL=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -d "$LOCAL" ] || { echo "no LOCALAPPDATA in the Wine prefix" >&2; exit 1; }
DATA=$LOCAL/Vellomi
rm -rf "$DATA"
TOOLS=$DATA/bin
mkdir -p "$TOOLS"

# The releases, laid out as the publishers lay them out.
REL=$WORK/release
mkdir -p "$REL/yt-dlp" "$REL/ffmpeg" "$REL/deno" "$WORK/pack/essentials_build/bin"
FAKE=$BIN/vellomi-fake-tool.exe
cp "$FAKE" "$REL/yt-dlp/yt-dlp.exe"
cp "$FAKE" "$WORK/pack/essentials_build/bin/ffmpeg.exe"
cp "$FAKE" "$WORK/pack/essentials_build/bin/ffprobe.exe"
printf 'readme\n' >"$WORK/pack/essentials_build/README.txt"
cp "$FAKE" "$WORK/pack/deno.exe"
python3 - "$WORK/pack" "$REL" <<'PY'
import os, sys, zipfile
pack, rel = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(os.path.join(rel, "ffmpeg", "ffmpeg-release-essentials.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name in ("bin/ffmpeg.exe", "bin/ffprobe.exe", "README.txt"):
        z.write(os.path.join(pack, "essentials_build", name), "ffmpeg-7.1-essentials_build/" + name)
with zipfile.ZipFile(os.path.join(rel, "ffmpeg", "ffmpeg-master-latest-win64-gpl.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name in ("bin/ffmpeg.exe", "bin/ffprobe.exe"):
        z.write(os.path.join(pack, "essentials_build", name), "ffmpeg-master-latest-win64-gpl/" + name)
with zipfile.ZipFile(os.path.join(rel, "deno", "deno-x86_64-pc-windows-msvc.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.write(os.path.join(pack, "deno.exe"), "deno.exe")
PY
digest() { sha256sum "$1" | cut -d' ' -f1; }
YT_SUM=$(digest "$REL/yt-dlp/yt-dlp.exe")
GYAN_SUM=$(digest "$REL/ffmpeg/ffmpeg-release-essentials.zip")
BTBN_SUM=$(digest "$REL/ffmpeg/ffmpeg-master-latest-win64-gpl.zip")
DENO_SUM=$(digest "$REL/deno/deno-x86_64-pc-windows-msvc.zip")
WRONG=$(printf 'x' | sha256sum | cut -d' ' -f1)
# Each checksum in its publisher's form: a list for yt-dlp and the second
# ffmpeg source, a bare digest beside the first, PowerShell's table for Deno.
publish() {  # publish YT GYAN BTBN DENO
  printf '%s  yt-dlp_linux\n%s  yt-dlp.exe\n%s  yt-dlp_macos\n' "$WRONG" "$1" "$WRONG" >"$REL/yt-dlp/SHA2-256SUMS"
  printf '%s\n' "$2" >"$REL/ffmpeg/ffmpeg-release-essentials.zip.sha256"
  printf '%s  ffmpeg-master-latest-linux64-gpl.tar.xz\n%s  ffmpeg-master-latest-win64-gpl.zip\n' "$WRONG" "$3" \
    >"$REL/ffmpeg/checksums.sha256"
  printf '\r\nAlgorithm       Hash                                                                   Path\r\n---------       ----                                                                   ----\r\nSHA256          %s       D:\\a\\deno\\deno\\target\\release\\deno-x86_64-pc-windows-msvc.zip\r\n' \
    "${4^^}" >"$REL/deno/deno-x86_64-pc-windows-msvc.zip.sha256sum"
}

# The release server: its authority and certificate, and the files above as
# they are on disk.
make_localhost_cert "Vellomi Release Test CA"
cat >"$WORK/server.py" <<'PY'
import functools, http.server, os, ssl, sys
work = sys.argv[1]

class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        with open(os.path.join(work, "server.log"), "a") as f:
            f.write(self.requestline + " " + str(args[1] if len(args) > 1 else "") + "\n")

server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Handler, directory=os.path.join(work, "release")))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(work, "port"), "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
PY
python3 "$WORK/server.py" "$WORK" &
SERVER_PID=$!
wait_until 30 test -s "$WORK/port"
PORT=$(cat "$WORK/port")
R=https://localhost:$PORT
CA_JSON=$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$(win_path "$WORK/ca.pem")")
cat >"$WORK/services.json" <<JSON
{"data_api_base": "http://127.0.0.1:9/youtube/v3", "github_api_base": "http://127.0.0.1:9",
 "update_base": "http://127.0.0.1:9", "update_ca_file": $CA_JSON,
 "ytdlp_release": "$R/yt-dlp", "deno_release": "$R/deno",
 "ffmpeg_zips": [
  {"url": "$R/ffmpeg/ffmpeg-release-essentials.zip", "sha256_url": "$R/ffmpeg/ffmpeg-release-essentials.zip.sha256", "os": "windows"},
  {"url": "$R/ffmpeg/ffmpeg-master-latest-win64-gpl.zip", "sha256_url": "$R/ffmpeg/checksums.sha256", "os": "windows"}]}
JSON
export VELLOMI_SERVICES VELLOMI_NO_AUTOUPDATE=1 VELLOMI_PORT=0
VELLOMI_SERVICES=$(win_path "$WORK/services.json")
printf 'ifarg --version out 2025.11.12\n' >"$WORK/version.script"
export FAKE_TOOL_SCRIPT
FAKE_TOOL_SCRIPT=$(win_path "$WORK/version.script")

API_SECONDS=60
prepared() { [ "$(api GET /api/tools | json 'd["maint"]["busy"]')" = "False" ]; }
ROUND=0
prepare() {  # the button, then its end; the last reply in $WORK/tools.json
  ROUND=$((ROUND + 1))
  api POST /api/prepare-tools '{}' >"$WORK/prepare.json"
  wait_until 240 prepared
  api GET /api/tools >"$WORK/tools.json"
  cp "$WORK/tools.json" "$WORK/tools-$ROUND.json"
}
folder() { (cd "$TOOLS" && find . -type f | sort | xargs -r sha256sum); }

(cd "$WORK" && exec wine "$BIN/vellomi-serve.exe" >"$WORK/serve.out" 2>"$WORK/serve.err") &
SERVE_PID=$!
check "vellomi-serve.exe prints its address first" wait_until 60 read_address
[ -n "$BASE" ] || { cat "$WORK/serve.err" >&2; exit 1; }
check "nothing is found before the preparation" \
  test "$(api GET /api/tools | json 'd["tools"]["ytdlp"] or d["tools"]["ffmpeg"] or d["tools"]["js_runtime"]')" = "False"

# Every published digest wrong: each step refuses, nothing lands.
publish "$WRONG" "$WRONG" "$WRONG" "$WRONG"
before=$(folder)
prepare
check "the preparation was taken" test "$(json 'd["ok"]' <"$WORK/prepare.json")" = "True"
error=$(json 'd["maint"]["error"]' <"$WORK/tools.json")
check "the engine's wrong digest is reported" grep -q '내려받은 엔진이 릴리스에 공개된 SHA-256 값과 일치하지 않아' <<<"$error"
check "ffmpeg's wrong digest is reported" grep -q '내려받은 압축 파일이 예상한 SHA-256 값과 일치하지 않아' <<<"$error"
check "the runtime's wrong digest is reported" grep -q '자바스크립트 실행기가 공개된 SHA-256 값과 일치하지 않아' <<<"$error"
check "a wrong digest leaves the tool folder as it was" test "$(folder)" = "$before"
check "every archive was fetched and checked" \
  test "$(grep -c 'GET /.*\(yt-dlp\.exe\|\.zip\) HTTP/1\.[01] 200$' "$WORK/server.log")" -eq 4
check "still nothing is found" \
  test "$(json 'd["tools"]["ytdlp"] or d["tools"]["ffmpeg"] or d["tools"]["js_runtime"]' <"$WORK/tools.json")" = "False"

# The right digests, the first ffmpeg source without its checksum file: that
# source is passed over unfetched and the second one installs.
publish "$YT_SUM" "$GYAN_SUM" "$BTBN_SUM" "$DENO_SUM"
rm "$REL/ffmpeg/ffmpeg-release-essentials.zip.sha256"
: >"$WORK/server.log"
prepare
check "the preparation ends without an error" test -z "$(json 'd["maint"]["error"]' <"$WORK/tools.json")"
check "it says every tool is ready" \
  test "$(json 'd["maint"]["message"]' <"$WORK/tools.json")" = "필요한 도구를 모두 준비했습니다"
for tool in yt-dlp ffmpeg ffprobe deno; do
  check "$tool.exe is the published program" cmp -s "$FAKE" "$TOOLS/$tool.exe"
done
check "only the four programs are in the tool folder" \
  test "$(cd "$TOOLS" && find . -type f | sort | tr '\n' ' ')" = "./deno.exe ./ffmpeg.exe ./ffprobe.exe ./yt-dlp.exe "
check "the first ffmpeg archive was not fetched without its checksum" \
  bash -c "! grep -q 'GET /ffmpeg/ffmpeg-release-essentials.zip HTTP' '$WORK/server.log'"
TOOLS_WIN=$(win_path "$TOOLS")
found_here() {  # found_here FLAG PATH_FIELD PROGRAM
  [ "$(json "d['tools']['$1']" <"$WORK/tools.json")" = "True" ] &&
    [ "$(json "d['tools']['$2'].lower()" <"$WORK/tools.json")" = "$(printf '%s\\%s' "$TOOLS_WIN" "$3" | tr '[:upper:]' '[:lower:]')" ]
}
check "GET /api/tools finds yt-dlp in the user's tool folder" found_here ytdlp ytdlp_path yt-dlp.exe
check "GET /api/tools finds ffmpeg in the user's tool folder" found_here ffmpeg ffmpeg_path ffmpeg.exe
check "GET /api/tools finds Deno in the user's tool folder" found_here js_runtime js_runtime_path deno.exe
check "the runtime is Deno with its version" \
  test "$(json 'd["tools"]["js_runtime_name"] + " " + d["tools"]["js_runtime_version"]' <"$WORK/tools.json")" = "deno 2025.11.12"
check "yt-dlp answers its version" test "$(json 'd["tools"]["ytdlp_version"]' <"$WORK/tools.json")" = "2025.11.12"

# Everything there: the button has nothing left to do.
prepare
check "a second preparation finds every tool" \
  test "$(json 'd["maint"]["message"]' <"$WORK/tools.json")" = "필요한 도구가 모두 있습니다"

kill -INT "$SERVE_PID"
wait "$SERVE_PID"
serve_rc=$?
SERVE_PID=
check "Ctrl+C ends vellomi-serve.exe with 0" test "$serve_rc" -eq 0

if [ $failures -ne 0 ]; then
  echo "--- serve output"; cat "$WORK/serve.out" "$WORK/serve.err"
  for reply in "$WORK"/tools-*.json; do echo "--- ${reply##*/}"; json 'd["maint"]' <"$reply"; done
  echo "--- release server"; cat "$WORK/server.log" 2>/dev/null
  echo "--- tool folder"; ls -la "$TOOLS"
fi
echo "tool_install_test: $failures failed"
[ $failures -eq 0 ]
