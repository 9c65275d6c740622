#!/usr/bin/env bash
# ThreadSanitizer pass: builds the server, jobs, settings, subtitles and comments tests
# with -fsanitize=thread in their own build folder and runs them; any report
# fails the run. Expects the packages of install-deps.sh --test.
set -euo pipefail
cd "$(dirname "$0")/.."
# -O1 with line tables only: about two thirds of the compile time of -O2 -g,
# and reports still name file and line.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DVELLOMI_TSAN=ON -DVELLOMI_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target tsan_pass
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build-tsan -R '^(server|jobs|settings|subtitles|comments)\.' --output-on-failure -j"$(nproc)" "$@"
