#!/usr/bin/env bash
# The standalone program plays through JACK: with a JACK server running (its dummy backend, no sound card
# needed) and JACK chosen in the program's audio settings, the program joins the server as a client with its
# two outputs. Where no JACK server can start here, the test reports itself skipped.
# Usage: standalone_jack.sh <standalone binary>
set -u
binary="$1"
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 1; }
command -v jackd >/dev/null && command -v jack_lsp >/dev/null && command -v jack_wait >/dev/null \
  || { echo "no JACK server here (Debian's jackd2): skipped"; exit 77; }

export HOME="$(mktemp -d)"   # a fresh user, with only the audio settings below
# A server of this test's own, so a user's running server is neither used nor disturbed.
export JACK_DEFAULT_SERVER="kest_test_$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$HOME/jackd.txt" 2>&1 &
server=$!
program=""
cleanup()
{
  [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null
  rm -rf "$HOME"
}
trap cleanup EXIT

if ! jack_wait -w -t 10 -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1; then
  echo "the JACK server could not start here: skipped"; cat "$HOME/jackd.txt"; exit 77
fi

mkdir -p "$HOME/.config"
# What Options > Audio/MIDI Settings stores once the user picks JACK and its "system" device.
cat > "$HOME/.config/Kest V2.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
XML

"$binary" > "$HOME/log.txt" 2>&1 &
program=$!
for _ in $(seq 1 40); do
  sleep 0.25
  kill -0 "$program" 2>/dev/null || { echo "the program exited early"; cat "$HOME/log.txt"; exit 1; }
  ports="$(jack_lsp -s "$JACK_DEFAULT_SERVER" 2>/dev/null | grep '^Kest V2:' || true)"
  [ "$(printf '%s\n' "$ports" | grep -c .)" -ge 2 ] && break
done

echo "the server's clients:"; jack_lsp -s "$JACK_DEFAULT_SERVER" 2>/dev/null
[ "$(printf '%s\n' "$ports" | grep -c .)" -ge 2 ] || { echo "the program did not join the JACK server with its outputs"; cat "$HOME/log.txt"; exit 1; }
echo "the program plays through JACK"
