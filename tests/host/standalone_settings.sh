#!/usr/bin/env bash
# The standalone program's own settings file (~/.config/Kest V2.settings) as a hostile disk or a hand edit leaves
# it: each refused file is moved aside whole (renamed, next to it) and the program starts with its window; a good
# file stays where it is. Every start is bounded in time, so a blocking read shows as a failure, not a hang.
# Usage: standalone_settings.sh <standalone binary>
set -u
binary="$1"
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 1; }

# run_case LABEL EXPECT MAKE: MAKE builds the settings file in $settings; EXPECT is "refused" or "kept".
run_case()
{
  local label="$1" expect="$2" make="$3"
  export HOME="$(mktemp -d)"
  mkdir -p "$HOME/.config"
  settings="$HOME/.config/Kest V2.settings"
  "$make"
  local before=""
  [ -f "$settings" ] && [ ! -L "$settings" ] && before="$(sha256sum < "$settings")"
  local type_before
  type_before="$(stat -c %F "$settings")"

  timeout 60 "$binary" > "$HOME/log.txt" 2>&1 &
  local pid=$! found=0 status=0
  for _ in $(seq 1 160); do
    sleep 0.25
    kill -0 "$pid" 2>/dev/null || break
    if xwininfo -root -tree 2>/dev/null | grep -q '"Kest V2"'; then found=1; break; fi
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

  local aside="$settings.refused"
  if [ "$found" != 1 ]; then
    echo "$label: the program did not show its window"; cat "$HOME/log.txt"; status=1
  elif [ "$expect" = refused ]; then
    if [ ! -e "$aside" ] && [ ! -L "$aside" ]; then
      echo "$label: the refused file was not moved aside"; ls -la "$HOME/.config"; status=1
    elif [ "$(stat -c %F "$aside")" != "$type_before" ]; then
      echo "$label: the file moved aside is a $(stat -c %F "$aside"), not the $type_before it was"; status=1
    elif [ -n "$before" ] && [ "$(sha256sum < "$aside")" != "$before" ]; then
      echo "$label: the file moved aside is not the user's file whole"; status=1
    else
      echo "$label: refused, moved aside, window shown"
    fi
  else
    if [ -e "$aside" ] || [ "$(sha256sum < "$settings")" != "$before" ]; then
      echo "$label: a good settings file was moved or changed"; ls -la "$HOME/.config"; status=1
    else
      echo "$label: kept, window shown"
    fi
  fi
  rm -rf "$HOME"
  return $status
}

repeat() { local i; for ((i = 0; i < $2; ++i)); do printf '%s' "$1"; done; }

deep_document() { { printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>'; repeat '<a>' 200000; repeat '</a>' 200000; printf '</PROPERTIES>\n'; } > "$settings"; }
deep_value() { { printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="audioSetup" val="'; repeat '&lt;a&gt;' 200000; printf '"/></PROPERTIES>\n'; } > "$settings"; }
# An audio setup whose own document type nests entities ten deep ("billion laughs"), escaped as the value's text.
laughs_value()
{
  local entities='&lt;!ENTITY e0 &quot;laugh&quot;&gt;' i j refs
  for ((i = 1; i < 10; ++i)); do
    refs=""; for ((j = 0; j < 10; ++j)); do refs+="&amp;e$((i - 1));"; done
    entities+="&lt;!ENTITY e$i &quot;$refs&quot;&gt;"
  done
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="audioSetup" val="&lt;!DOCTYPE a [%s]&gt;&lt;a&gt;&amp;e9;&lt;/a&gt;"/></PROPERTIES>\n' \
    "$entities" > "$settings"
}
doctype() { printf '<?xml version="1.0"?>\n<!DOCTYPE PROPERTIES [<!ENTITY z SYSTEM "/dev/zero">]>\n<PROPERTIES><VALUE name="x" val="&z;"/></PROPERTIES>\n' > "$settings"; }
oversized() { { printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="x" val="'; head -c 5000000 /dev/zero | tr '\0' 'x'; printf '"/></PROPERTIES>\n'; } > "$settings"; }
# Distinct attribute names under the size limit: the framework's parser pools each name, at a cost that grows with
# the square of their number.
many_attributes()
{
  { printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="x" val="1"'
    seq 0 349999 | sed 's/.*/ a&=""/' | tr -d '\n'
    printf '/></PROPERTIES>\n'; } > "$settings"
}
pipe() { mkfifo "$settings"; }
zero_link() { ln -s /dev/zero "$settings"; }
good() { printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="shouldMuteInput" val="1"/>\n</PROPERTIES>\n' > "$settings"; }

status=0
run_case "200,000 levels deep" refused deep_document || status=1
run_case "an audio setup 200,000 levels deep" refused deep_value || status=1
run_case "an audio setup of nested entities" refused laughs_value || status=1
run_case "a DOCTYPE" refused doctype || status=1
run_case "over the size limit" refused oversized || status=1
run_case "350,000 attributes" refused many_attributes || status=1
run_case "a pipe" refused pipe || status=1
run_case "a link to /dev/zero" refused zero_link || status=1
run_case "the program's own settings" kept good || status=1
exit $status
