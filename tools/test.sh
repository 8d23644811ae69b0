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

# Generated resources are committed: both generators write their files again into a temporary folder, and the
# run fails when resources/ differs from that by a byte or holds a file neither wrote.
generated="$(mktemp -d)"
trap 'rm -rf "$generated"' EXIT
"$build_dir/kest_factory_presets" --tables tools --out "$generated" > /dev/null
"$build_dir/kest_skin_json" "$generated/KestSkin.json"
stale=0
for f in "$generated"/*; do
    cmp -s "$f" "resources/$(basename "$f")" || { echo "differs from its generator: resources/$(basename "$f")"; stale=1; }
done
for f in resources/*; do
    [ -e "$generated/$(basename "$f")" ] || { echo "not written by a generator: $f"; stale=1; }
done
if [ "$stale" != 0 ]; then
    echo "test: run $build_dir/kest_factory_presets and $build_dir/kest_skin_json resources/KestSkin.json in the source folder" >&2
    exit 1
fi

# Editor and standalone tests need a display; one virtual server serves the whole run.
xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600

# The engine once more with SIMDe's portable forms in place of native SSE, as a machine without SSE builds it: its
# library and tests only, so the check costs a minute or two of a CI run, not a second full build.
portable_dir="${build_dir}-portable"
cmake -S . -B "$portable_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKEST_PORTABLE_SIMD=ON -DKEST_BUILD_PLUGIN=OFF -DKEST_BUILD_BENCHMARKS=OFF
cmake --build "$portable_dir" --parallel "$jobs" --target kest_dsp_tests
ctest --test-dir "$portable_dir" --output-on-failure --parallel "$jobs" --timeout 600 -L dsp
