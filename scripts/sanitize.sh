#!/usr/bin/env bash
# AddressSanitizer and UndefinedBehaviorSanitizer pass: builds the engine, its
# tests that need no window and the replays of the fuzz inputs with
# -fsanitize=address,undefined in build-asan/ (see asan_build.sh) and runs
# them; the first report ends the test that made it and fails the run.
# Expects the packages of install-deps.sh --test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/asan_build.sh
cmake --build build-asan -j"$(nproc)" --target asan_pass
# Child processes (the engine, the fake tool) inherit these.
export ASAN_OPTIONS="halt_on_error=1 abort_on_error=0 exitcode=67 detect_leaks=1 detect_stack_use_after_return=1 strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 exitcode=68"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build-asan -R '^(core|platform|settings|tools|subtitles|comments|engine|jobs|server|shell|fuzz)[._]' \
  --output-on-failure -j"$(nproc)" "$@"
