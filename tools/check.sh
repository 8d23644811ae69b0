#!/usr/bin/env bash
# A checking build under a sanitizer (thread, address or undefined), with its own build folder, running every test.
# "undefined" also checks float-to-integer conversions, where DSP code meets values out of range.
# KEST_CHECK_JOBS sets how many compilers and tests run at once (all cores by default).
set -euo pipefail
sanitizer="${1:-thread}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/setup.sh
build_dir="build-$sanitizer"
jobs="${KEST_CHECK_JOBS:-$(nproc)}"
flags="$sanitizer"
[ "$sanitizer" = undefined ] && flags="undefined,float-cast-overflow"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZER="$flags" -DKEST_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "$jobs"
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tools/tsan.supp" ASAN_OPTIONS="detect_leaks=0" \
UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs"
