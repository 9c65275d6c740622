#!/usr/bin/env bash
# vellomi-serve.exe under Wine, reached from Linux with curl: the tools and
# configuration routes, the key kept only in its DPAPI form, the notice of a
# second start, a download job to "완료" with a Korean file name and a
# cancelled job that leaves no process of its tree.
#
# The cross-built fake tool stands in for yt-dlp.exe, ffmpeg.exe and
# ffprobe.exe: the real Windows programs cannot be had on this machine.
#
# Usage: serve_test.sh BIN_DIR   (WINEPREFIX set by the caller)
set -uo pipefail
BIN=$(cd "$1" && pwd)
WORK=$(mktemp -d /tmp/vellomi-wine-XXXXXX)
SERVE_PID=
. "$(dirname "$0")/wine_common.sh"

cleanup() {
  if [ -n "$SERVE_PID" ] && kill -0 "$SERVE_PID" 2>/dev/null; then
    kill -INT "$SERVE_PID" 2>/dev/null
    wait "$SERVE_PID" 2>/dev/null
  fi
  rm -rf "$WORK" "${DATA:-/nonexistent}"
}
trap cleanup EXIT

json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

mkdir -p "$WORK/out"
write_services "$WORK/services.json"
# Wine sets LOCALAPPDATA from its prefix and drops HOME, so the prefix (the
# caller's own, for these tests) is the sandbox: its data folder starts empty.
LOCAL=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -d "$LOCAL" ] || { echo "no LOCALAPPDATA in the Wine prefix" >&2; exit 1; }
DATA=$LOCAL/Vellomi
rm -rf "$DATA"
# A Korean Windows: the ANSI code page is 949. The caller may name a LOCPATH
# that holds the ko_KR.UTF-8 locale when the system has not generated it.
export LANG=ko_KR.UTF-8 LC_ALL=ko_KR.UTF-8

# The fake tool under the three names, in the user's tool folder.
TOOLS=$DATA/bin
mkdir -p "$TOOLS"
for tool in yt-dlp ffmpeg ffprobe; do cp "$BIN/vellomi-fake-tool.exe" "$TOOLS/$tool.exe"; done
printf 'out 2025.01.01\n' >"$TOOLS/yt-dlp.exe.script"
printf 'out ffmpeg version 6.0-fake\n' >"$TOOLS/ffmpeg.exe.script"
printf 'out ffprobe version 6.0-fake\n' >"$TOOLS/ffprobe.exe.script"


(cd "$WORK" && exec wine "$BIN/vellomi-serve.exe" >"$WORK/serve.out" 2>"$WORK/serve.err") &
SERVE_PID=$!
check "vellomi-serve.exe prints its address first" wait_until 60 read_address
if [ -z "$BASE" ]; then
  cat "$WORK/serve.err" >&2
  exit 1
fi
PORT=${BASE##*:}
check "its port is one the system picked, not the product's own" test "$PORT" -lt 8777 -o "$PORT" -gt 8806

tools=$(api GET /api/tools)
check "GET /api/tools answers" test "$(echo "$tools" | json 'd["ok"] and d["tools"]["app_name"]')" = "Vellomi"
check "GET /api/tools finds the tools beside the user's data" \
  test "$(echo "$tools" | json 'd["tools"]["ytdlp"] and d["tools"]["ffmpeg"]')" = "True"

KEY=AIzaWineTestKey123
saved=$(api POST /api/config "{\"yt_api_key\":\"$KEY\",\"quality\":\"720\"}")
check "POST /api/config saves" test "$(echo "$saved" | json 'd["ok"] and d["config"]["has_api_key"]')" = "True"
read_back=$(api GET /api/config)
check "GET /api/config reads it back" \
  test "$(echo "$read_back" | json 'd["config"]["quality"] + " " + str(d["config"]["has_api_key"])')" = "720 True"
CONFIG=$DATA/config.json
check "the key is stored in its DPAPI form" grep -q '"yt_api_key": "dpapi:' "$CONFIG"
check "the key is in no file in plain text" test -z "$(grep -rl "$KEY" "$WORK" "$DATA" 2>/dev/null)"

second_err=$(cd "$WORK" && wine "$BIN/vellomi-serve.exe" 2>&1 >/dev/null)
second_rc=$?
check "a second start ends with 0" test "$second_rc" -eq 0
check "a second start says the program already runs" grep -q "이미 실행 중입니다" <<<"$second_err"

# A download: the fake yt-dlp writes a file with a Korean name into its
# working folder (the job's work folder, as for the real one), which the
# engine moves into the download folder; its progress lines carry JSON
# fields as the engine's templates ask. (Its script splits actions at
# spaces, so the file name has none.)
cat >"$TOOLS/yt-dlp.exe.script" <<SCRIPT
ifarg --version out 2025.01.01
ifarg --version exit 0
writefile 한글영상.mp4 video
out @D@["downloading",5,10,NA,NA,1,1,NA,NA,NA,"한글 영상"]
out @D@["finished",10,10,NA,NA,1,1,NA,NA,NA,"한글 영상"]
SCRIPT
OUT=$(win_path "$WORK/out")
OUT_JSON=$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$OUT")
job_field() {  # job_field ID EXPR
  api GET /api/jobs | python3 -c "
import json, sys
d = json.load(sys.stdin)
job = next((j for j in d['jobs'] if j['id'] == sys.argv[1]), None)
j = job
print($2 if job else '')" "$1"
}
ids=$(api POST /api/download "{\"urls\":[\"http://127.0.0.1:9/clip.mp4\"],\"outdir\":$OUT_JSON,\"mode\":\"video\"}")
job=$(echo "$ids" | json 'd["ids"][0]')
job_ended() { [[ $(job_field "$job" 'j["state"]') =~ ^(done|error|canceled)$ ]]; }
wait_until 120 job_ended
check "the download ends in 완료" test "$(job_field "$job" 'j["state"] + " " + j["phase"]')" = "done 완료"
check "the job keeps the Korean title" test "$(job_field "$job" 'j["title"]')" = "한글 영상"
check "the file with the Korean name is there" test -f "$WORK/out/한글영상.mp4"
job_field "$job" 'json.dumps(j, ensure_ascii=False)' >"$WORK/job1.json"

# A cancelled download: the fake yt-dlp starts a child of its own and hangs;
# cancelling ends both (the job object holds the whole tree).
PIDS=$WORK/pids.txt
cat >"$TOOLS/yt-dlp.exe.script" <<SCRIPT
ifarg --version out 2025.01.01
ifarg --version exit 0
pidfile $(win_path "$PIDS")
child
out @D@["downloading",1,10,NA,NA,1,1,NA,NA,NA,"멈춘 영상"]
hang
SCRIPT
# Wine shows a process by its Windows command line, which starts with the program.
TOOL_WIN=$(win_path "$TOOLS/yt-dlp.exe")
tree_count() { ps -eo args | grep -F "$TOOL_WIN" | grep -vc grep; }
two_running() { [ -f "$PIDS" ] && [ "$(wc -l <"$PIDS")" -ge 2 ] && [ "$(tree_count)" -ge 2 ]; }
tree_gone() { [ "$(tree_count)" -eq 0 ]; }
ids=$(api POST /api/download "{\"urls\":[\"http://127.0.0.1:9/hang.mp4\"],\"outdir\":$OUT_JSON,\"mode\":\"video\"}")
job=$(echo "$ids" | json 'd["ids"][0]')
check "the hanging download and its child run" wait_until 120 two_running
api POST /api/cancel "{\"id\":\"$job\"}" >/dev/null
check "the cancelled job ends as cancelled" wait_until 60 job_ended
check "the cancelled job's state" test "$(job_field "$job" 'j["state"]')" = "canceled"
check "no process of the cancelled tree is left" wait_until 30 tree_gone

kill -INT "$SERVE_PID"
wait "$SERVE_PID"
serve_rc=$?
SERVE_PID=
check "Ctrl+C ends vellomi-serve.exe with 0" test "$serve_rc" -eq 0

# The engine killed outright: its job objects close with it, and the
# children they hold end too.
rm -f "$PIDS"
(cd "$WORK" && exec wine "$BIN/vellomi-serve.exe" >"$WORK/serve.out" 2>"$WORK/serve.err") &
SERVE_PID=$!
BASE=
wait_until 60 read_address
ids=$(api POST /api/download "{\"urls\":[\"http://127.0.0.1:9/orphan.mp4\"],\"outdir\":$OUT_JSON,\"mode\":\"video\"}")
check "a hanging download runs in the second engine" wait_until 120 two_running
{ kill -KILL "$SERVE_PID"; wait "$SERVE_PID"; } 2>/dev/null
SERVE_PID=
check "no child outlives the killed engine" wait_until 30 tree_gone

if [ $failures -ne 0 ]; then
  echo "--- serve output"; cat "$WORK/serve.out" "$WORK/serve.err"
  echo "--- first job"; cat "$WORK/job1.json" 2>/dev/null
fi
echo "serve_test: $failures failed"
[ $failures -eq 0 ]
