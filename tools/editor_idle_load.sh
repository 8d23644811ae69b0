#!/usr/bin/env bash
# The editor's load on the message thread: starts the standalone program on the current display with a fresh
# user, lets it settle, then reads the CPU time of its main thread (the message thread: timers, painting) over a
# span of seconds and prints it as a share of one core, with the program's other threads (audio) beside it.
#   xvfb-run -a -s "-screen 0 1600x1400x24" tools/editor_idle_load.sh "build/KestV2_artefacts/Release/Standalone/Kest V2" [seconds] [chord]
# With "chord" an eight-note chord (keys Q 2 W 3 E R 5 T) is held on the computer keyboard while it measures.
# Audio runs through a JACK server of its own with the dummy driver (when jackd is installed), so held notes sound
# and the scope and meters move as they would on a sound card; KEST_IDLE_AUDIO=0 leaves audio off.
# KEST_IDLE_SCALE=2 doubles the window once it is up, so the editor draws at twice its size (give the display
# room: "-screen 0 3200x2800x24").
# KEST_IDLE_SETTLE=seconds: how long it waits after the window shows before it measures (8).
# KEST_IDLE_PERF=file records the message thread's call graphs over the span with perf into that file.
set -u
binary="$1"
span="${2:-10}"
chord="${3:-}"
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 1; }
export HOME="$(mktemp -d)"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_CONFIG_HOME"
scale="${KEST_IDLE_SCALE:-1}"

jack=""
if [ "${KEST_IDLE_AUDIO:-1}" = 1 ] && command -v jackd > /dev/null; then
  export JACK_DEFAULT_SERVER="kest-idle-$$"
  jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$HOME/jack.txt" 2>&1 &
  jack=$!
  sleep 1
  cat > "$XDG_CONFIG_HOME/Kest V2.settings" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="" audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
EOF
fi

stop() {
  [ -n "${pid:-}" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "$jack" ] && { kill "$jack" 2>/dev/null; wait "$jack" 2>/dev/null; }
  rm -rf "$HOME"
}

"$binary" > "$HOME/log.txt" 2>&1 &
pid=$!
for _ in $(seq 1 40); do
  sleep 0.25
  kill -0 "$pid" 2>/dev/null || { echo "the program exited early"; cat "$HOME/log.txt"; stop; exit 1; }
  xwininfo -root -tree 2>/dev/null | grep -q '"Kest V2"' && break
done
window="$(xdotool search --name '^Kest V2$' | head -1)"
# The window's size once it has stopped changing (it opens small and takes its own size a moment later).
settled_size() {
  local last="" now
  for _ in $(seq 1 40); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    now="${WIDTH}x${HEIGHT}"
    [ "$now" = "$last" ] && break
    last="$now"
    sleep 0.5
  done
}
settled_size
if [ "$scale" != 1 ]; then
  xdotool windowsize "$window" $((WIDTH * scale)) $((HEIGHT * scale))
fi
# Starting up is not resting: the audio device opens a few seconds after the window shows, and what changes with
# it (the tracker's playable cells) and the window's first focus repaint once.
sleep "${KEST_IDLE_SETTLE:-8}"
eval "$(xdotool getwindowgeometry --shell "$window")"
size="${WIDTH}x${HEIGHT}"

keys=(q 2 w 3 e r 5 t)
if [ "$chord" = "chord" ]; then
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  xdotool keydown "${keys[@]}"
  sleep 1
fi

main_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/task/$pid/stat"; }
all_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz="$(getconf CLK_TCK)"
before="$(main_ticks)"
before_all="$(all_ticks)"
start="$(date +%s.%N)"
if [ -n "${KEST_IDLE_PERF:-}" ]; then
  perf record -q --call-graph "${KEST_IDLE_PERF_GRAPH:-fp}" -t "$pid" -o "$KEST_IDLE_PERF" -- sleep "$span" > /dev/null 2>&1
else
  sleep "$span"
fi
after="$(main_ticks)"
after_all="$(all_ticks)"
end="$(date +%s.%N)"
[ "$chord" = "chord" ] && xdotool keyup "${keys[@]}"
stop
awk -v t="$((after - before))" -v o="$((after_all - before_all - (after - before)))" -v hz="$hz" -v s="$start" -v e="$end" \
    -v what="${chord:+ (chord held)}" -v scale="$scale" -v size="$size" \
  'BEGIN { printf "message thread: %.1f %% of one core over %.1f s at scale %s (window %s)%s; other threads %.1f %%\n",
           100 * t / hz / (e - s), e - s, scale, size, what, 100 * o / hz / (e - s) }'
