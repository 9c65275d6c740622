#!/usr/bin/env bash
# Installs what Vellomi needs, builds it and starts it: the window where a
# display opens, else the engine alone, whose page a browser opens.
#
# VELLOMI_PREBUILT=<build folder> starts the programs of an existing build
# without installing or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${VELLOMI_PREBUILT:-}" ]; then
  bin="$VELLOMI_PREBUILT/bin"
else
  bash scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOMI_TESTS=OFF -DVELLOMI_BENCH=OFF
  cmake --build build -j"$(nproc)" --target vellomi vellomi-serve
  bin=build/bin
fi

NO_DISPLAY_TEXT="화면(디스플레이)을 열 수 없습니다."

# Passes the engine's first line (the page address) through unchanged, then
# says how to open it here and over an SSH tunnel, then the rest as it comes.
explain_address() {
  local address port
  IFS= read -r address || exit 0
  printf '%s\n' "$address"
  port=$(printf '%s' "$address" | sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p')
  cat <<HINT
화면을 열 수 없어 창 없이 시작했습니다. 이 컴퓨터의 웹브라우저에서 위 주소를 여세요.
다른 컴퓨터에서 SSH로 접속했다면 그 컴퓨터에서 먼저 터널을 여세요:
  ssh -N -L ${port:-포트}:127.0.0.1:${port:-포트} $(id -un)@$(hostname)
그다음 그 컴퓨터의 웹브라우저에서 위 주소를 그대로 여세요.
끝내려면 Ctrl+C 를 누르세요.
HINT
  exec cat
}

serve() {
  # The engine takes this shell's place, so Ctrl+C and SIGTERM reach it.
  exec > >(explain_address)
  exec "$bin/vellomi-serve"
}

# A display named here whose socket is missing cannot open; one reached over
# the network (as SSH's forwarding gives) is left for the window to try.
display_may_open() {
  local wayland=${WAYLAND_DISPLAY:-} x=${DISPLAY:-}
  if [ -n "$wayland" ]; then
    [[ $wayland == /* ]] || wayland="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$wayland"
    [ -S "$wayland" ] && return 0
  fi
  [ -n "$x" ] || return 1
  if [[ $x =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]]; then
    [ -S "/tmp/.X11-unix/X${BASH_REMATCH[2]}" ] && return 0
    return 1
  fi
  return 0
}

if ! display_may_open; then
  serve
fi

# A display may open; whether it really does only the window can tell.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
"$bin/vellomi" "$@" 2> >(tee "$errors" >&2) || status=$?
wait
if [ "$status" -ne 0 ] && grep -qF "$NO_DISPLAY_TEXT" "$errors"; then
  rm -f "$errors"
  trap - EXIT
  serve
fi
exit "$status"
