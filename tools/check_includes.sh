#!/usr/bin/env bash
# Keeps the layout's dependencies running one way (README.md, "Layout"):
#   dsp  <-  processor/state  <-  processor, presets  <-  editor  <-  plug-in formats (clap, the JUCE wrappers)
# Fails, naming each offending line, when a file includes a header from a folder it must not know.
# Usage: tools/check_includes.sh [source root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

failures=0
# check FOLDER PATTERN WHY [EXCEPT] [SUBFOLDER]: no file under FOLDER (leaving out SUBFOLDER) may include a quoted
# path matching PATTERN (an extended regular expression over the include path), unless it also matches EXCEPT.
check()
{
    local folder="$1" pattern="$2" why="$3" except="${4:-}" skip="${5:-}"
    local skipping=()
    [[ -n "$skip" ]] && skipping=(--exclude-dir="$skip")
    [[ -d "$folder" ]] || return 0
    while IFS= read -r hit; do
        local path="${hit#*\"}"
        path="${path%%\"*}"
        if [[ -n "$except" && "$path" =~ $except ]]; then
            continue
        fi
        echo "$hit  <- $why"
        failures=$((failures + 1))
    done < <(grep -rnE "${skipping[@]}" --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($pattern)" "$folder" || true)
}

check dsp 'processor/|presets/|editor/|clap/|platform/' "the engine includes nothing above it"
check processor/state 'processor/|presets/|editor/|clap/' "the state room includes only itself and the engine" '^processor/state/'
check presets 'processor/' "presets reach the processor only through processor/state/ and PresetHost" '^processor/state/'
check presets 'editor/|clap/' "presets include nothing above them" '' library
check presets/library 'editor/|clap/' "the library panel takes only the editor's look" \
    '^editor/(theme_palette|look_and_feel|drawing_routines)\.h$'
check platform 'dsp/|processor/|presets/|editor/|clap/' "the platform layer knows nothing of the synth"
check processor 'editor/|clap/' "the processor includes no editor or plug-in format"
check editor 'processor/(engine_state|engine_voices|engine_probe|settings_snapshots|parameter_pointers|midi_router|output_stage|block_)' \
    "the editor reads the display feed and the parameter tree, never the engine"
check editor 'clap/' "the editor includes no plug-in format"

# The editor and the plug-in formats hold the engine through a pointer: none of their files may reach the engine's
# state or its vector code through the headers it includes, however indirectly (those bring tens of thousands of
# lines into every file that includes them).
# The headers of ours each file includes, resolved from the root or from the file's folder (one grep for all).
declare -A includesOf
while IFS= read -r hit; do
    file="${hit%%:*}"
    path="${hit#*\"}"
    path="${path%%\"*}"
    [[ -f "$path" ]] || path="$(dirname "$file")/$path"
    [[ -f "$path" ]] && includesOf[$file]+=" $path"
done < <(grep -rE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
    dsp processor presets editor clap platform || true)
for file in $(find editor clap -name '*.h' -o -name '*.cpp' | sort); do
    declare -A reached=()
    pending=("$file")
    while (( ${#pending[@]} > 0 )); do
        next="${pending[-1]}"
        unset 'pending[-1]'
        for header in ${includesOf[$next]:-}; do
            [[ -n "${reached[$header]:-}" ]] && continue
            reached[$header]="$next"
            pending+=("$header")
        done
    done
    for header in "${!reached[@]}"; do
        if [[ "$header" =~ ^(dsp/simd/|processor/engine_state\.h$) ]]; then
            echo "$file reaches $header (through ${reached[$header]})  <- the editor and the plug-in formats never compile the engine's state"
            failures=$((failures + 1))
        fi
    done
    unset reached
done

# The voice stages' inline steps live in anonymous namespaces for the group run alone; everything else reaches the
# voice engine through the public headers in dsp/voice/.
for folder in dsp processor presets editor clap platform tests bench tools; do
    skip=''
    [[ "$folder" == dsp ]] && skip=voice
    check "$folder" 'dsp/voice/stages/' "the voice stages are private to dsp/voice/; include its public headers" '' "$skip"
done

# The preset backend has no GUI of its own; only the library panel draws.
while IFS= read -r hit; do
    echo "$hit  <- the preset backend draws nothing; GUI code lives in presets/library/"
    failures=$((failures + 1))
done < <(grep -rnE --exclude-dir=library --include='*.h' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]juce_gui_' presets || true)

# The machine's vector instructions come in through the engine's four-lane type only, so every other file builds
# wherever SIMDe does (ARM, or the portable build).
while IFS= read -r hit; do
    echo "$hit  <- vector intrinsics come in through dsp/simd/ only"
    failures=$((failures + 1))
done < <(grep -rnE --exclude-dir=simd --exclude-dir=build --exclude-dir='build-*' --include='*.h' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([a-z]*mmintrin|x86intrin|arm_neon)\.h' \
    dsp processor presets editor clap standalone platform tests bench tools 2>/dev/null || true)

if (( failures > 0 )); then
    echo "check_includes: $failures include(s) against the layout" >&2
    exit 1
fi
echo "check_includes: every include runs the layout's way"
