#!/usr/bin/env bash
# vellomi.exe under Wine on an X display: with no WebView2 host it opens the
# page in the default browser and shows the small window; the program serves
# while the window is open; after the first tab is gone the notification-area
# icon's "화면 열기" opens a new page that works, a second start has the
# running program open its page again (and ends with 0), and "끝내기" ends
# the program with 0.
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

# The address the small window shows has no token: once the tab that read
# it is gone, that address alone is refused.
SHOWN=$(curl -s -m 30 -o /dev/null -w '%{http_code}' "$BASE/api/tools")
check "the address without the token is refused" test "$SHOWN" = 403

# page_of N: the address in the Nth redirect page the browser was handed.
page_of() {
  local opened page
  opened=$(sed -n "${1}p" "$WORK/opened.txt" 2>/dev/null)
  page=${opened#file://}
  [ -f "$page" ] || page=$(winepath -u "${page#/}" 2>/dev/null)
  sed -n 's/.*location.replace("\([^"]*\)").*/\1/p' "$page" 2>/dev/null | head -n 1
}
opened_count() { [ "$(wc -l <"$WORK/opened.txt" 2>/dev/null || echo 0)" -ge "$1" ]; }
works() {  # works URL: the page's token opens the engine's routes
  local base token
  base=$(grep -Eo '^http://127\.0\.0\.1:[0-9]+' <<<"$1")
  token=$(sed -n 's/.*#t=//p' <<<"$1")
  [ -n "$base" ] && [ -n "$token" ] &&
    curl -sS -m 30 -H "X-Vellomi-Token: $token" "$base/api/tools" | grep -q '"app_name":"Vellomi"'
}

# The icon's menu, as the notification area opens it on a right click; its
# first item is "화면 열기". Wine shows the menu as one more visible window
# of the program, without a name.
program_windows() { xdotool search --onlyvisible --class '^vellomi\.exe$' 2>/dev/null | wc -l; }
WINDOWS_BEFORE=$(program_windows)
menu_open() { [ "$(program_windows)" -gt "$WINDOWS_BEFORE" ]; }
menu_closed() { [ "$(program_windows)" -le "$WINDOWS_BEFORE" ]; }
wine "$BIN/windows_tray_event.exe" menu >/dev/null 2>&1
check "the icon's menu opens" wait_until 30 menu_open
xdotool key Down Return 2>/dev/null
check "the menu closes on its choice" wait_until 30 menu_closed
check "화면 열기 hands the browser a new page" wait_until 30 opened_count 2
SECOND_URL=$(page_of 2)
check "the new page works after the first tab was closed" works "$SECOND_URL"
check "the new page keeps the token off the command line" test -z "$(sed -n 2p "$WORK/opened.txt" | grep -o '#t=')"

# A left click on the icon opens the page too.
wine "$BIN/windows_tray_event.exe" select >/dev/null 2>&1
check "a click on the icon opens the page" wait_until 30 opened_count 3

# A second start: the running program opens its page again; no notice box.
(cd "$WORK" && exec wine "$BIN/vellomi.exe" >"$WORK/second.out" 2>&1) &
second=$!
wait_until 60 bash -c "! kill -0 $second 2>/dev/null"
wait "$second"
check "the second start ends with 0" test $? -eq 0
check "a second start brings the page forward" wait_until 30 opened_count 4
check "that page works too" works "$(page_of 4)"
check "no notice box on a second start" test -z "$(window_of Vellomi)"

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
