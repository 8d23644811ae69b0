#!/usr/bin/env bash
# The standalone program starts, opens its window and keeps running.
set -u
binary="$1"
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 1; }
export HOME="$(mktemp -d)"   # a fresh user: no saved audio settings, no presets
"$binary" > "$HOME/log.txt" 2>&1 &
pid=$!
found=0
for _ in $(seq 1 40); do
  sleep 0.25
  kill -0 "$pid" 2>/dev/null || { echo "the program exited early"; cat "$HOME/log.txt"; exit 1; }
  if xwininfo -root -tree 2>/dev/null | grep -q '"Kest V2"'; then found=1; break; fi
done
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
rm -rf "$HOME"
[ "$found" = 1 ] || { echo "no window named Kest V2 appeared"; exit 1; }
echo "window shown"
