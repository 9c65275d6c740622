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
