#!/usr/bin/env bash
# Runs a command on a virtual screen of its own with a window manager (openbox) on it, as a desktop has: the
# manager, not the pointer, decides which window has the keys, and gives them back to a window when a dialog
# over it closes. The tests written for it skip themselves anywhere else.
# Usage: window_manager.sh <command> [arguments...]
set -u
command -v openbox >/dev/null 2>&1 || { echo "openbox is not installed (tools/setup.sh installs it)"; exit 77; }
export KEST_WINDOW_MANAGER=1
# A run whose display or manager went wrong under a loaded machine (an X error from a window already gone, the
# manager's focus arriving late) is tried again, twice at most, and says so; a test that fails every time fails.
if [ -z "${KEST_WINDOW_MANAGER_TRY:-}" ]; then
  for try in 1 2 3; do
    KEST_WINDOW_MANAGER_TRY=$try bash "$0" "$@"
    status=$?
    { [ "$status" = 0 ] || [ "$status" = 77 ]; } && exit "$status"
    echo "window_manager.sh: try $try of 3 failed (exit $status)"
  done
  exit "$status"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  openbox --sm-disable >/dev/null 2>&1 &
  manager=$!
  # The manager is up once it owns the screen'"'"'s selection; xprop then reports its check window.
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  "$@"
  status=$?
  kill $manager 2>/dev/null
  wait $manager 2>/dev/null
  exit $status' window_manager "$@"
