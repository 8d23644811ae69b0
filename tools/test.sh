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

# The committed default skin is the generator's output, byte for byte: regenerate it and compare.
skin_dir="$(mktemp -d)"
skin_same=no
if "$build_dir/kest_skin_json" "$skin_dir/KestSkin.json" && cmp -s "$skin_dir/KestSkin.json" resources/KestSkin.json; then
    skin_same=yes
fi
rm -rf "$skin_dir"
if [ "$skin_same" != yes ]; then
    echo "test: resources/KestSkin.json is not the generator's output; run $build_dir/kest_skin_json resources/KestSkin.json" >&2
    exit 1
fi

# Editor and standalone tests need a display; one virtual server serves the whole run.
xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600
