#!/usr/bin/env bash
# vellomi.exe under Wine on an X display: with no WebView2 host it opens the
# page in the default browser and shows the small window; the program serves
# while the window is open, a second start shows the notice box, and "끝내기"
# ends the program with 0.
#
# Usage: window_test.sh BIN_DIR   (WINEPREFIX and DISPLAY set by the caller)
set -uo pipefail
BIN=$(cd "$1" && pwd)
WORK=$(mktemp -d /tmp/vellomi-wine-window-XXXXXX)
APP_PID=
. "$(dirname "$0")/wine_common.sh"

cleanup() {
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
  fi
  wine reg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

# Wine's desktop belongs to the prefix's running session; one started
# without a display (the tests before this one) would keep windows off this
# one. Wait until that session has ended.
wineserver -w

# The "browser" records the address it was handed instead of showing it.
cat >"$WORK/browser.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$WORK/opened.txt"
EOF
chmod +x "$WORK/browser.sh"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$WORK/browser.sh" /f >/dev/null 2>&1
# A page file opens in the default browser too, as on Windows (Wine's own
# association would hand it to its built-in viewer instead).
wine reg add 'HKCR\.html' /ve /d htmlfile /f >/dev/null 2>&1
wine reg add 'HKCR\htmlfile\shell\open\command' /ve /d 'winebrowser "%1"' /f >/dev/null 2>&1
write_services "$WORK/services.json"

window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
small_window() { [ -n "$(window_of 'Vellomi v[0-9.]*')" ]; }
opened() { [ -s "$WORK/opened.txt" ]; }

(cd "$WORK" && exec wine "$BIN/vellomi.exe" >"$WORK/app.out" 2>&1) &
APP_PID=$!
check "the small window appears" wait_until 60 small_window
check "the page went to the default browser" wait_until 30 opened
# The browser gets a redirect page of the user's own, never the token itself.
OPENED=$(head -n 1 "$WORK/opened.txt" 2>/dev/null)
check "no token on the browser's command line" test -z "$(grep -o '#t=' <<<"$OPENED")"
PAGE=${OPENED#file://}
[ -f "$PAGE" ] || PAGE=$(winepath -u "${PAGE#/}" 2>/dev/null)
URL=$(sed -n 's/.*location.replace("\([^"]*\)").*/\1/p' "$PAGE" 2>/dev/null | head -n 1)
check "the address is the local server's" grep -Eq '^http://127\.0\.0\.1:[0-9]+/' <<<"$URL"
BASE=$(grep -Eo '^http://127\.0\.0\.1:[0-9]+' <<<"$URL")
TOKEN=$(sed -n 's/.*#t=//p' <<<"$URL")
api() {
  local args=(-sS -m 30)
  [ -n "$TOKEN" ] && args+=(-H "X-Vellomi-Token: $TOKEN")
  curl "${args[@]}" "$BASE$1"
}
check "the program serves while the window is open" grep -q '"app_name":"Vellomi"' <<<"$(api /api/tools)"

# A second start: the notice box, then the end with 0.
(cd "$WORK" && exec wine "$BIN/vellomi.exe" >"$WORK/second.out" 2>&1) &
second=$!
notice() { [ -n "$(window_of Vellomi)" ]; }
check "a second start shows the notice" wait_until 60 notice
xdotool key --window "$(window_of Vellomi)" Return 2>/dev/null
wait_until 30 bash -c "! kill -0 $second 2>/dev/null"
wait "$second"
check "the second start ends with 0" test $? -eq 0

# "끝내기" is the window's default button.
win=$(window_of 'Vellomi v[0-9.]*')
xdotool windowactivate --sync "$win" 2>/dev/null
xdotool key --window "$win" Return 2>/dev/null
app_gone() { ! kill -0 "$APP_PID" 2>/dev/null; }
check "끝내기 ends the program" wait_until 30 app_gone
wait "$APP_PID"
rc=$?
APP_PID=
check "the program ends with 0" test "$rc" -eq 0
check "the server has stopped" bash -c "! curl -s -m 5 '$BASE/api/tools' >/dev/null"

if [ $failures -ne 0 ]; then
  echo "--- program output"; cat "$WORK/app.out"
fi
echo "window_test: $failures failed"
[ $failures -eq 0 ]
