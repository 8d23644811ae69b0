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

# Factory presets: resources/ must hold exactly what the generator writes from the recipe tables in tools/.
factory_tmp="$(mktemp -d)"
factory_ok=1
"$build_dir/kest_factory_presets" --tables tools --out "$factory_tmp" > /dev/null || factory_ok=0
for f in "$factory_tmp"/*; do
    cmp -s "$f" "resources/$(basename "$f")" || { echo "differs from the generator: resources/$(basename "$f")"; factory_ok=0; }
done
for f in resources/*.xml; do
    [ -e "$factory_tmp/$(basename "$f")" ] || { echo "not written by the generator: $f"; factory_ok=0; }
done
rm -rf "$factory_tmp"
[ "$factory_ok" = 1 ] || { echo "factory presets are stale: run $build_dir/kest_factory_presets in the source folder"; exit 1; }

# Editor and standalone tests need a display; one virtual server serves the whole run.
xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600
