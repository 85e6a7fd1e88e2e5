#!/usr/bin/env bash
# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# tests that start threads under ThreadSanitizer. Called by
# `scripts/setup.sh sanitize` once the packages are there. Every sanitizer
# stops at its first finding, so a run that passes reported nothing.
#   VARDEL_SANITIZE_DIR  ASan/UBSan build folder (default build-sanitize/)
#   VARDEL_TSAN_DIR      TSan build folder (default build-tsan/)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
asan_build="${VARDEL_SANITIZE_DIR:-$here/build-sanitize}"
tsan_build="${VARDEL_TSAN_DIR:-$here/build-tsan}"

# The test areas whose programs start threads (the firmware reader, loopback
# peers, the programs the end-to-end tests run): the labels of their tests.
tsan_areas=(firmware links programming app tools)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# -O1 -g1 keeps the instrumented suite quick to build and to run, with line
# numbers in every report; the benchmarks measure the ordinary build only.
# Each test may take 900 s there (300 s in the ordinary build): the tests'
# own limit is what ctest holds them to.
configure() {
  local dir="$1" flags="$2"
  cmake -S "$here" -B "$dir" -G Ninja "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DVARDEL_BUILD_BENCH=OFF \
    -DVARDEL_TEST_TIMEOUT=900
}

export QT_QPA_PLATFORM=offscreen
# The loader answers an allocation that fails with its "no memory" box (a test
# limits the address space to see it), so under ASan and TSan a failed malloc
# must return null as it does without them instead of ending the program.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp"
# The charts bring in OpenGL, so on Wayland Qt loads its EGL buffer
# integration, and the GPU driver it opens leaks at exit from a library already
# unloaded (no name to suppress it by). The instrumented windows draw in shared
# memory instead; the ordinary run keeps the EGL path.
export QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:suppressions=$here/tests/tsan.supp"

echo "== configuring and building with AddressSanitizer + UndefinedBehaviorSanitizer in $asan_build"
configure "$asan_build" "-fsanitize=address,undefined -fno-sanitize-recover=all"
cmake --build "$asan_build" -j"$(nproc)"

echo "== running the tests under AddressSanitizer + UndefinedBehaviorSanitizer (offscreen)"
# The package test only repeats the ordinary build's installation.
(cd "$asan_build" && ctest --output-on-failure -j2 --timeout 900 -LE '^package$')

echo "== configuring and building the threaded tests with ThreadSanitizer in $tsan_build"
configure "$tsan_build" "-fsanitize=thread"
cmake --build "$tsan_build" -j"$(nproc)" --target "${tsan_areas[@]/#/test_}"

echo "== running the threaded tests under ThreadSanitizer (offscreen)"
labels="^($(IFS='|'; echo "${tsan_areas[*]}"))\$"
# Left out here: BlocksPastTwoGibibytesComeFromTheirOwnOffsets sends a 2 GiB
# image through the procedure on one thread. Under ThreadSanitizer every byte
# it reads costs shadow memory and time (over 10 GB and past its 300 s limit);
# it starts no thread, and the ASan/UBSan run above covers it.
# LineOfThirtyOnThreeJigs plays 90 devices through a station, one after
# another on each jig: under ThreadSanitizer every run is several times slower
# and the line outlasts its 280 s limit. The station's threads are checked
# here by the shorter station tests; the ASan/UBSan run keeps the line.
(cd "$tsan_build" && ctest --output-on-failure -j2 --timeout 900 -L "$labels" -LE '^package$' \
  -E '^(ProcedureTest\.BlocksPastTwoGibibytesComeFromTheirOwnOffsets|StationCliTest\.LineOfThirtyOnThreeJigs)$')
