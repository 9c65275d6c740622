#!/usr/bin/env bash
# Installs what Vellomi needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOMI_TESTS=OFF -DVELLOMI_BENCH=OFF
cmake --build build -j"$(nproc)" --target vellomi vellomi-serve
exec build/bin/vellomi "$@"
