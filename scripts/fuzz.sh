#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang (ASan + UBSan) and runs
# each for SECONDS (default 60), one after the other, starting from its seed
# corpus fuzz/corpus/<target>/. Prints one line per target and exits non-zero
# when any target found something; the input that did is kept in
# build-fuzz/findings/ and named in that target's line.
#   scripts/fuzz.sh [SECONDS]
#   VARDEL_FUZZ_DIR   build folder (default build-fuzz/)
#   VARDEL_FUZZ_ONLY  run only these targets (blank-separated names)
set -euo pipefail

seconds="${1:-60}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARDEL_FUZZ_DIR:-$here/build-fuzz}"
targets=(fuzz_ini_catalogue fuzz_key_store fuzz_file_version fuzz_signature_search
         fuzz_firmware_load fuzz_run)
[ -n "${VARDEL_FUZZ_ONLY:-}" ] && read -r -a targets <<<"$VARDEL_FUZZ_ONLY"

packages=(cmake ninja-build pkg-config clang libclang-rt-14-dev
          qt6-base-dev qt6-serialport-dev libgl-dev libx11-dev libssl-dev)
# shellcheck source=install-missing.sh
. "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh"
install_missing "${packages[@]}"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
echo "== configuring and building the fuzz targets with clang in $build"
cmake -S "$here" -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVARDEL_FUZZ=ON -DVARDEL_BUILD_TESTS=OFF -DVARDEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$build/findings"
echo "== fuzzing each target for $seconds s"
failed=0
for target in "${targets[@]}"; do
  # New inputs go to the build folder; the seeds in the repository stay as they are.
  work="$build/corpus/$target"
  log="$build/$target.log"
  mkdir -p "$work"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    "$work" "$here/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n1)
  if [ "$status" -eq 0 ]; then
    echo "$target: ${runs:-0} runs in ${time:-$seconds} s, no crash"
  else
    failed=1
    found=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n1)
    echo "$target: FOUND A FAULT after ${runs:-?} runs; input: ${found:-see $log}; log: $log"
  fi
done
exit "$failed"
