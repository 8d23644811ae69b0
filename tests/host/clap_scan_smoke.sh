#!/usr/bin/env bash
# A real CLAP host's scanner (Qtractor's) loads "Kest V2.clap", creates and initialises the plug-in, and reads
# what the plug-in tells every host before it makes a track for it: its name, ports, parameter count and
# whether it has an editor.
# Usage: clap_scan_smoke.sh <scanner> <plug-in> <parameter table> [library to preload into the scanner];
# exits 77 (skipped) where no scanner is found.
set -u
scanner="$1"
plugin="$2"
table="$3"
preload="${4:-}"   # a checking build's sanitizer runtime
[ -x "$scanner" ] || { echo "no CLAP host scanner here: skipped"; exit 77; }

expected_parameters=$(( $(wc -l < "$table") - 1 ))
export HOME="$(mktemp -d)"   # a fresh user: nothing saved
trap 'rm -rf "$HOME"' EXIT

# The scanner reads "CLAP:<file>" lines and writes one line per plug-in found:
# CLAP|name|audio in:out|MIDI in:out|parameters in:out|flags|file|index|unique id
output=$(printf 'CLAP:%s\n' "$plugin" | LD_PRELOAD="$preload" timeout 60 "$scanner" 2>"$HOME/err.txt")
status=$?
echo "$output"
[ "$status" = 0 ] || { echo "the scanner failed ($status)"; cat "$HOME/err.txt"; exit 1; }

lines=$(printf '%s\n' "$output" | grep -c '^CLAP|')
[ "$lines" = 1 ] || { echo "expected one plug-in, the host found $lines"; cat "$HOME/err.txt"; exit 1; }

IFS='|' read -r kind name audio midi parameters flags file index id <<< "$output"
fail=0
check() { [ "$2" = "$3" ] || { echo "$1: the host read '$2', expected '$3'"; fail=1; }; }
check name "$name" "Kest V2"
check "audio ports (in:out)" "$audio" "0:2"
check "note ports (in:out)" "$midi" "1:0"
check "parameters (in:out)" "$parameters" "$expected_parameters:0"
check file "$file" "$plugin"
# The scanner's plug-in host offers no run loop; the host remembers from this line whether the plug-in has an
# editor, and greys out "Edit" for good when it reads none.
case ",$flags," in *,GUI,*) ;; *) echo "flags: the host read '$flags', without GUI"; fail=1 ;; esac
[ "$fail" = 0 ] || exit 1
echo "the host loaded the plug-in as expected"
