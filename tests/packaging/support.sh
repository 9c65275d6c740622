# Shared steps of the packaging tests: a sandboxed home, starting an
# installed vellomi-serve and talking to it, and the checks of an installed
# tree. Sourced by the *_test.sh scripts; every failure ends the test.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A temporary home under $1 and outside services at a closed local port, so
# nothing reaches past this machine.
sandbox_env() {
  local root=$1
  mkdir -p "$root"/{home,localappdata,tmp,run}
  chmod 700 "$root/run"
  export HOME="$root/home" LOCALAPPDATA="$root/localappdata" TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/run"
  unset DBUS_SESSION_BUS_ADDRESS VELLOMI_NO_AUTOUPDATE
  cat >"$root/services.json" <<'JSON'
{"data_api_base": "http://127.0.0.1:9/youtube/v3", "github_api_base": "http://127.0.0.1:9",
 "update_base": "http://127.0.0.1:9", "ffmpeg_zips": [{"url": "http://127.0.0.1:9/ffmpeg.zip", "sha256": ""}]}
JSON
  export VELLOMI_SERVICES="$root/services.json"
  # A port the system picks: never the product's own, never another run's.
  export VELLOMI_PORT=0
}

# The page address from vellomi-serve's first line: ADDRESS (as printed),
# BASE (without the fragment) and TOKEN (after "#t=", or empty).
page_address() {
  ADDRESS=$1
  [[ $ADDRESS =~ ^http://127\.0\.0\.1:[0-9]+/ ]] || fail "unexpected first line: $ADDRESS"
  BASE=${ADDRESS%%#*}
  TOKEN=""
  if [[ $ADDRESS == *"#t="* ]]; then TOKEN=${ADDRESS##*#t=}; fi
}

# GET of an API route, with the access token when the address carries one.
api_get() {
  if [ -n "$TOKEN" ]; then
    curl -fsS -H "X-Vellomi-Token: $TOKEN" "${BASE}${1#/}"
  else
    curl -fsS "${BASE}${1#/}"
  fi
}

# Starts the program $1 and waits for its first line (SERVE_PID, ADDRESS…).
start_serve() {
  coproc SERVE { exec "$1"; }
  SERVE_PID=$SERVE_PID
  local line=""
  IFS= read -r -t 60 line <&"${SERVE[0]}" || fail "$1 printed no address"
  page_address "$line"
  # VELLOMI_PORT=0: a port the system picked, never the product's own range.
  local port=${BASE#http://127.0.0.1:}
  port=${port%/}
  [ "$port" -lt 8777 ] || [ "$port" -gt 8806 ] || fail "the engine took the product's port $port"
}

stop_serve() {
  [ -n "${SERVE_PID:-}" ] || return 0
  kill -TERM "$SERVE_PID" 2>/dev/null || true
  wait "$SERVE_PID" 2>/dev/null || true
  SERVE_PID=""
}

# The layout under an installed prefix $1 (/usr of a scratch root, or ~/.local).
check_layout() {
  local p=$1
  for f in lib/vellomi/vellomi lib/vellomi/vellomi-serve; do
    [ -f "$p/$f" ] && [ -x "$p/$f" ] && [ ! -L "$p/$f" ] || fail "$f is not an installed program"
  done
  for link in bin/vellomi bin/vellomi-serve lib/vellomi/web lib/vellomi/설명서.html; do
    [ -L "$p/$link" ] || fail "$link is not a link"
    [[ $(readlink "$p/$link") != /* ]] || fail "$link points outside its tree"
    [ -e "$p/$link" ] || fail "$link leads nowhere"
  done
  [ "$(readlink -f "$p/bin/vellomi")" = "$(readlink -f "$p/lib/vellomi/vellomi")" ] || fail "bin/vellomi"
  [ -f "$p/share/vellomi/web/index.html" ] || fail "web/ is missing"
  [ -f "$p/share/vellomi/설명서.html" ] || fail "the help document is missing"
  # A packaged program, which the package manager updates, never one that replaces itself.
  [ -f "$p/lib/vellomi/.vellomi-package" ] || fail "no package marker beside the programs"
  [ ! -e "$p/lib/vellomi/.vellomi-installer" ] || fail "an installer's marker in a package"
  local desktop="$p/share/applications/vellomi.desktop"
  [ -f "$desktop" ] || fail "no desktop entry"
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  grep -qx 'Categories=AudioVideo;Network;' "$desktop" || fail "categories"
  grep -qx 'Exec=vellomi' "$desktop" || fail "Exec"
  grep -qx 'Icon=vellomi' "$desktop" || fail "Icon"
  grep -qxF 'Comment=유튜브 영상과 자막, 댓글을 내 컴퓨터에 저장합니다' "$desktop" || fail "the Korean comment"
  grep -qxF 'GenericName=유튜브 영상 저장' "$desktop" || fail "the Korean name"
  for size in 16 24 32 48 64 128 256; do
    local icon="$p/share/icons/hicolor/${size}x${size}/apps/vellomi.png"
    [ -f "$icon" ] || fail "no ${size}px icon"
    [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "${size}px icon is no PNG"
  done
  [ -f "$p/share/icons/hicolor/scalable/apps/vellomi.svg" ] || fail "no scalable icon"
  # The self-update's installed-by-installer marker never comes with this layout.
  if find "$p" -iname 'unins*.exe' | grep -q .; then fail "an installer's uninstaller is in the layout"; fi
}

# Starts $1/bin/vellomi-serve and checks that it serves the page of the
# installed tree (a mark put into that copy shows it) and answers the API.
check_serves_from() {
  local p=$1
  printf '\n<!-- installed copy -->\n' >>"$p/share/vellomi/web/index.html"
  start_serve "$p/bin/vellomi-serve"
  trap stop_serve EXIT
  local page
  page=$(curl -fsS "$BASE") || fail "no page at $BASE"
  [[ $page == *"<!-- installed copy -->"* ]] || fail "the page did not come from $p"
  local tools
  tools=$(api_get /api/tools) || fail "/api/tools"
  [[ $tools == *'"app_version":"4.5.2"'* ]] || fail "tool status: $tools"
  stop_serve
}
