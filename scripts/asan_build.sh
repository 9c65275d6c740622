#!/usr/bin/env bash
# Configures build-asan/, the one build of the address and undefined-behaviour
# pass and of the fuzz targets: clang with -fsanitize=address,undefined and
# libFuzzer's coverage in every library, at -O1 with line tables only (a
# third of the compile time of -O2 -g, and reports still name file and line).
# Sourced by sanitize.sh and fuzz.sh, which build from it what they run.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DVELLOMI_SANITIZE=ON -DVELLOMI_FUZZ=ON -DVELLOMI_BENCH=OFF >/dev/null
