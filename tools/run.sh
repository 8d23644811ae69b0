#!/usr/bin/env bash
# Installs what is missing, builds the standalone program (Release) and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/setup.sh
build_dir="${KEST_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$(nproc)" --target KestV2_Standalone
exec "$build_dir/KestV2_artefacts/Release/Standalone/Kest V2" "$@"
