#!/usr/bin/env bash
# The editor's idle load on the message thread: starts the standalone program on the current display with a fresh
# user, lets it settle, then reads the CPU time of its main thread (the message thread: timers, painting) over a
# span of seconds and prints it as a share of one core.
#   xvfb-run -a -s "-screen 0 1600x1000x24" tools/editor_idle_load.sh "build/KestV2_artefacts/Release/Standalone/Kest V2" [seconds]
set -u
binary="$1"
span="${2:-10}"
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 1; }
export HOME="$(mktemp -d)"
"$binary" > "$HOME/log.txt" 2>&1 &
pid=$!
for _ in $(seq 1 40); do
  sleep 0.25
  kill -0 "$pid" 2>/dev/null || { echo "the program exited early"; cat "$HOME/log.txt"; exit 1; }
  xwininfo -root -tree 2>/dev/null | grep -q '"Kest V2"' && break
done
sleep 2

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/task/$pid/stat"; }
hz="$(getconf CLK_TCK)"
before="$(ticks)"
start="$(date +%s.%N)"
sleep "$span"
after="$(ticks)"
end="$(date +%s.%N)"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
rm -rf "$HOME"
awk -v t="$((after - before))" -v hz="$hz" -v s="$start" -v e="$end" \
  'BEGIN { printf "message thread: %.1f %% of one core over %.1f s\n", 100 * t / hz / (e - s), e - s }'
