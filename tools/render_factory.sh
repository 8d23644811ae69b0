#!/usr/bin/env bash
# Renders every factory preset to a WAV file for a listening pass: C4 held for 2.5 s (C3 E3 G3 for presets that
# play from the tracker), then the release, as the rendering test plays them.
#
# Usage: tools/render_factory.sh [OUT_DIR] [BUILD_DIR]    (defaults: factory-wav, build; run from the source folder)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-factory-wav}"
build="${2:-build}"
render="$build/kest_render"
[ -x "$render" ] || { echo "render_factory: $render not found; build the kest_render target first" >&2; exit 1; }
mkdir -p "$out"

while IFS= read -r file; do
    [ -n "$file" ] || continue
    preset="$root/resources/$file"
    if grep -q '<PARAM id="tracker_enabled" value="1' "$preset"; then
        notes=(--note 48:0:2.5:100 --note 52:0:2.5:100 --note 55:0:2.5:100)
    else
        notes=(--note 60:0:2.5:100)
    fi
    "$render" --state "$preset" "${notes[@]}" --seconds 6 --out "$out/${file%.xml}.wav" > /dev/null
    echo "$out/${file%.xml}.wav"
done < "$root/resources/factory_manifest.txt"
