#!/usr/bin/env bash
# Fuzzing pass: builds the libFuzzer targets of tests/fuzz with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ (the build of
# the sanitizer pass, see asan_build.sh) and runs each for
# VELLOMI_FUZZ_SECONDS (20 by default), side by side up to the number of cores. A failing input is copied to tests/fuzz/regressions/<target>/, which
# the normal suite replays; any failure fails the run. Arguments: target names
# (default: all). Expects the packages of install-deps.sh --test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${VELLOMI_FUZZ_SECONDS:-20}
targets=("$@")
build=("${targets[@]/#/fuzz_}")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(decode_line srt_to_text feed machine_line config_load comment_info video_info routes http_request)
  build=(fuzz_all)
fi
source scripts/asan_build.sh
cmake --build build-asan -j"$(nproc)" --target "${build[@]}"

export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"

run_one() {
  local name=$1 work=build-asan/fuzz-run/$1
  rm -rf "$work/artifacts"
  mkdir -p "$work/corpus" "$work/artifacts"
  # New inputs go to the first folder (kept between runs); the seeds and the
  # regression cases are read only.
  local dirs=("$work/corpus" "tests/fuzz/corpus/$name")
  [ -d "tests/fuzz/regressions/$name" ] && dirs+=("tests/fuzz/regressions/$name")
  if build-asan/bin/fuzz_"$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dirs[@]}" \
       >"$work/log" 2>&1; then
    echo "fuzz $name: clean, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') runs in ${seconds}s"
    return 0
  fi
  tail -n 60 "$work/log"
  mkdir -p "tests/fuzz/regressions/$name"
  for found in "$work"/artifacts/*; do
    [ -f "$found" ] || continue
    cp "$found" "tests/fuzz/regressions/$name/"
    echo "fuzz $name: FAILED, input kept as tests/fuzz/regressions/$name/$(basename "$found")"
  done
  return 1
}

# Side by side, at most one per core; each leaves its exit status beside its log.
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  mkdir -p "build-asan/fuzz-run/$name"
  rm -f "build-asan/fuzz-run/$name/rc"
  (set +e; run_one "$name"; echo $? >"build-asan/fuzz-run/$name/rc") &
done
wait
status=0
for name in "${targets[@]}"; do
  [ "$(cat "build-asan/fuzz-run/$name/rc" 2>/dev/null)" = 0 ] || status=1
done
exit "$status"
