#!/usr/bin/env bash
# Installs what is missing, builds everything (Release) and runs every test under a virtual display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/setup.sh
build_dir="${KEST_BUILD_DIR:-build}"
jobs="$(nproc)"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$jobs"

# Editor and standalone tests need a display; one virtual server serves the whole run.
xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600
