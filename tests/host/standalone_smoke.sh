#!/usr/bin/env bash
# The standalone program starts, opens its window and keeps running: once for a fresh user, and once for each
# view a user can leave the editor in (full, compact "SYNTH", compact "MOD + ARP"), read from the skin file.
# Usage: standalone_smoke.sh <standalone binary> [default skin file]
set -u
binary="$1"
default_skin="${2:-}"
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 1; }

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
  local pid=$! found=0
  for _ in $(seq 1 40); do
    sleep 0.25
    kill -0 "$pid" 2>/dev/null || { echo "$label: the program exited early"; cat "$HOME/log.txt"; rm -rf "$HOME"; return 1; }
    if xwininfo -root -tree 2>/dev/null | grep -q '"Kest V2"'; then found=1; break; fi
  done
  sleep 0.5
  local geometry
  # The tree lists the window as  0x... "Kest V2": ("Kest V2" "Kest V2")  WIDTHxHEIGHT+X+Y  +X+Y
  geometry="$(xwininfo -root -tree 2>/dev/null | grep '"Kest V2"' | head -1 | grep -oE '[0-9]+x[0-9]+\+' | head -1 | tr 'x+' '  ')"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$HOME"
  [ "$found" = 1 ] || { echo "$label: no window named Kest V2 appeared"; return 1; }
  # The compact canvas is much wider than tall, the full one nearly square (a title bar adds a little height).
  if [ -n "$compact" ]; then
    read -r width height <<< "$geometry"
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
