#!/usr/bin/env bash
# Runs a command on an X server and a session bus of its own, so window tests
# never see each other's windows, focus or bus names when run in parallel.
set -euo pipefail
dir=$(mktemp -d)
xvfb_pid=""
# Servers start and stop one at a time: a server choosing its display number
# while another one is giving up the same number can remove the other's socket.
exec 9>"${TMPDIR:-/tmp}/vellomi-own-display.lock"
finish() {
  if [ -n "$xvfb_pid" ]; then
    flock 9
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    flock -u 9
  fi
  rm -rf "$dir"
}
trap finish EXIT
flock 9
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" 9>&- &
xvfb_pid=$!
for _ in $(seq 1 300); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$dir/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
flock -u 9
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$dir/display")"
unset WAYLAND_DISPLAY
# A bare session: no accessibility bus and no settings daemon to start on
# demand, which under load can take longer than the tests wait.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
set +e
dbus-run-session -- "$@" 9>&-
status=$?
exit $status
