#!/usr/bin/env bash
# Keeps the layout's dependencies running one way (README.md, "Layout"):
#   dsp  <-  processor/state  <-  processor, presets  <-  editor  <-  plug-in formats (clap, the JUCE wrappers)
# Fails, naming each offending line, when a file includes a header from a folder it must not know.
# Usage: tools/check_includes.sh [source root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

failures=0
# check FOLDER PATTERN WHY [EXCEPT]: no file under FOLDER may include a quoted path matching PATTERN (an extended
# regular expression over the include path), unless it also matches EXCEPT.
check()
{
    local folder="$1" pattern="$2" why="$3" except="${4:-}"
    [[ -d "$folder" ]] || return 0
    while IFS= read -r hit; do
        local path="${hit#*\"}"
        path="${path%%\"*}"
        if [[ -n "$except" && "$path" =~ $except ]]; then
            continue
        fi
        echo "$hit  <- $why"
        failures=$((failures + 1))
    done < <(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($pattern)" "$folder" || true)
}

check dsp 'processor/|presets/|editor/|clap/|platform/' "the engine includes nothing above it"
check processor/state 'processor/|presets/|editor/|clap/' "the state room includes only itself and the engine" '^processor/state/'
check presets 'processor/' "presets reach the processor only through processor/state/ and PresetHost" '^processor/state/'
check presets 'editor/|clap/' "presets include nothing above them"
check platform 'dsp/|processor/|presets/|editor/|clap/' "the platform layer knows nothing of the synth"
check processor 'editor/|clap/' "the processor includes no editor or plug-in format"
check editor 'processor/(engine_state|engine_probe|settings_snapshots|parameter_pointers|midi_router|output_stage|block_)' \
    "the editor reads the display feed and the parameter tree, never the engine"
check editor 'clap/' "the editor includes no plug-in format"

if (( failures > 0 )); then
    echo "check_includes: $failures include(s) against the layout" >&2
    exit 1
fi
echo "check_includes: every include runs the layout's way"
