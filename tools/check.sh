#!/usr/bin/env bash
# A checking build under a sanitizer (thread or address), with its own build folder, running every test.
set -euo pipefail
sanitizer="${1:-thread}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/setup.sh
build_dir="build-$sanitizer"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZER="$sanitizer" -DKEST_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tools/tsan.supp" ASAN_OPTIONS="detect_leaks=0" \
    xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
