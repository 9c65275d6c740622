#!/bin/bash
# Fetches the outside programs some tests run, into a cache outside the clone:
# Deno for Linux as published on the npm registry (the same binary as its
# release archive), which the runtime installation test packs and serves.
#   VELLOMI_TEST_TOOLS_CACHE  (default ${XDG_CACHE_HOME:-$HOME/.cache}/vellomi-test-tools)
set -euo pipefail
CACHE=${VELLOMI_TEST_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vellomi-test-tools}
mkdir -p "$CACHE/deno"
cd "$CACHE/deno"
if [ ! -x package/deno ]; then
  rm -f deno-linux-x64-glibc-*.tgz
  npm pack --silent @deno/linux-x64-glibc >/dev/null
  tar -xzf deno-linux-x64-glibc-*.tgz package/deno
fi
package/deno --version | head -n 1

# Debian 12's own yt-dlp (2023.03.04), unpacked: the too-old engine test runs it.
mkdir -p "$CACHE/yt-dlp-2023.03.04"
cd "$CACHE/yt-dlp-2023.03.04"
if [ ! -f root/usr/bin/yt-dlp ]; then
  apt-get download yt-dlp=2023.03.04-1
  dpkg-deb -x yt-dlp_2023.03.04-1_all.deb root
fi
PYTHONPATH=root/usr/lib/python3/dist-packages python3 root/usr/bin/yt-dlp --version
