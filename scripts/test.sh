#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j"$(nproc)"
if [ -f tests/browser/package.json ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi
# One X server for the whole run: window tests need a display, the rest ignore it.
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build-test --output-on-failure -j"$(nproc)" "$@" || status=$?
# The thread-sanitizer pass over the server, jobs, settings, subtitles and comments tests.
bash scripts/tsan.sh || status=$?
# The address and undefined-behaviour pass over the engine and its tests without a window.
bash scripts/sanitize.sh || status=$?
# Each fuzz target for VELLOMI_FUZZ_SECONDS under the same sanitizers.
bash scripts/fuzz.sh || status=$?
# The Windows build, cross-built with MinGW-w64 and tested under Wine.
bash scripts/windows.sh || status=$?
exit "$status"
