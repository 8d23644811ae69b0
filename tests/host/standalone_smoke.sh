#!/usr/bin/env bash
# The standalone program starts, opens its window and keeps running: once for a fresh user, and once for each
# view a user can leave the editor in (full, compact "SYNTH", compact "MOD + ARP"), read from the skin file.
# Usage: standalone_smoke.sh <standalone binary> [default skin file]
set -u
binary="$1"
default_skin="${2:-}"
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 1; }

# The smallest window either view can have on this screen: the editor scales its canvas down only to fit a small
# screen, far above the toolkit's placeholder size.
min_width=400
min_height=250
# How long one start may take to show the editor: far more than it needs, even under a sanitizer on a busy machine.
wait_seconds=120

# run_once LABEL COMPACT TAB: COMPACT empty means a fresh user with no skin file.
run_once()
{
  local label="$1" compact="$2" tab="$3"
  export HOME="$(mktemp -d)"   # a fresh user: no saved audio settings, no presets
  if [ -n "$compact" ]; then
    local skin_dir="$HOME/.config/Halvmark Audio/Kest V2"
    mkdir -p "$skin_dir"
    sed -e "s/\"compactMode\": *[a-z]*/\"compactMode\": $compact/" -e "s/\"compactTab\": *[0-9]*/\"compactTab\": $tab/" \
      "$default_skin" > "$skin_dir/KestSkin.json"
  fi
  "$binary" > "$HOME/log.txt" 2>&1 &
  local pid=$! found=0 geometry="" previous="" deadline=$((SECONDS + wait_seconds))
  # The window appears before it takes its size (a small placeholder while the editor is built, for long seconds on a
  # busy machine or a sanitizer build): wait, with a bound, until a window named "Kest V2" has an editor's size and
  # keeps it from one look to the next.
  while [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.25
    kill -0 "$pid" 2>/dev/null || { echo "$label: the program exited early"; cat "$HOME/log.txt"; rm -rf "$HOME"; return 1; }
    # The tree lists the window as  0x... "Kest V2": ("Kest V2" "Kest V2")  WIDTHxHEIGHT+X+Y  +X+Y
    geometry="$(xwininfo -root -tree 2>/dev/null | grep '"Kest V2"' | head -1 | grep -oE '[0-9]+x[0-9]+\+' | head -1 | tr 'x+' '  ')"
    [ -n "$geometry" ] || continue
    found=1
    read -r width height <<< "$geometry"
    if [ "$width" -ge "$min_width" ] && [ "$height" -ge "$min_height" ] && [ "$geometry" = "$previous" ]; then break; fi
    previous="$geometry"
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$HOME"
  [ "$found" = 1 ] || { echo "$label: no window named Kest V2 appeared"; return 1; }
  read -r width height <<< "$geometry"
  if [ "$width" -lt "$min_width" ] || [ "$height" -lt "$min_height" ]; then
    echo "$label: window $geometry never took an editor's size"; return 1
  fi
  # The compact canvas is much wider than tall, the full one nearly square (a title bar adds a little height).
  if [ -n "$compact" ]; then
    local wide=$(( width * 10 > height * 14 ? 1 : 0 ))
    if [ "$compact" = true ] && [ "$wide" != 1 ]; then echo "$label: window $geometry is not the compact view"; return 1; fi
    if [ "$compact" = false ] && [ "$wide" != 0 ]; then echo "$label: window $geometry is not the full view"; return 1; fi
  fi
  echo "$label: window shown ($geometry)"
}

status=0
run_once "fresh user" "" "" || status=1
if [ -n "$default_skin" ]; then
  run_once "full view" false 0 || status=1
  run_once "compact SYNTH" true 0 || status=1
  run_once "compact MOD + ARP" true 1 || status=1
fi
exit $status
