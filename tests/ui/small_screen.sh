#!/usr/bin/env bash
# Runs a command on a 1024 x 600 virtual screen of its own: the editor's fit to a small display.
# The tests written for that screen skip themselves anywhere else.
export KEST_SMALL_SCREEN=1
exec xvfb-run -a -s "-screen 0 1024x600x24" "$@"
