#!/usr/bin/env bash
# Installs the Debian packages Vellomi needs to build, run and test.
# yt-dlp comes from bookworm-backports: bookworm's own build is too old for the
# progress templates the program relies on.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

add_backports() {
  local list=/etc/apt/sources.list.d/vellomi-backports.sources
  [ -f "$list" ] && return 0
  grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/ && return 0
  # Reuse the mirror this machine already uses for bookworm.
  local uri
  uri=$(sed -n 's/^ *URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1)
  if [ -z "$uri" ]; then
    uri=$(sed -n 's/^ *deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
  fi
  [ -n "$uri" ] || { echo "no bookworm mirror found in the apt sources" >&2; exit 1; }
  cat >"$list" <<SRC
Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
}

RUNTIME=(ffmpeg fonts-nanum)
BUILD=(build-essential cmake pkg-config nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
       libre2-dev libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev libboost-dev
       libsimdjson-dev libxlsxwriter-dev libzip-dev libarchive-dev libsqlite3-dev dpkg-dev python3)
TEST=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-x11 gnome-keyring
      libsecret-tools python3-openpyxl chromium procps psmisc curl x11-utils imagemagick xdotool
      desktop-file-utils clang libclang-rt-dev)

want=("${RUNTIME[@]}" "${BUILD[@]}")
[ "${1:-}" = "--test" ] && want+=("${TEST[@]}")

# Node.js drives the browser tests; a machine whose node came from elsewhere keeps it.
if [ "${1:-}" = "--test" ] && ! command -v npm >/dev/null; then want+=(nodejs npm); fi

add_backports
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${want[@]}" >/dev/null
apt-get install -y -qq --no-install-recommends -t bookworm-backports yt-dlp >/dev/null
yt-dlp --version

# Deno for the runtime installation test, cached for the user who runs the tests.
if [ "${1:-}" = "--test" ] && [ "$(uname -m)" = x86_64 ]; then
  if [ -n "${SUDO_USER:-}" ]; then sudo -u "$SUDO_USER" -H "$(dirname "$0")/fetch-test-tools.sh"; else "$(dirname "$0")/fetch-test-tools.sh"; fi
fi
