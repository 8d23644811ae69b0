#!/usr/bin/env bash
# Runs a command on a 1024 x 600 virtual screen of its own: the editor's fit to a small display.
exec xvfb-run -a -s "-screen 0 1024x600x24" "$@"
