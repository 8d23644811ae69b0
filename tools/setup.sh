#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need, and only what is missing,
# so a second run costs a second.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  patch   # the VST3 is built from a patched copy of JUCE's wrapper (cmake/Vst3Wrapper.cmake)
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libgl-dev libgtk-3-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev libcurl4-gnutls-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsimde-dev   # the engine's four-lane type: native SSE on x86-64, NEON on ARM, plain elsewhere (header-only)
  xvfb xauth x11-utils xdotool fonts-dejavu-core   # editor tests: real X11 input, and the default sans-serif face
  fonts-noto-cjk   # editor tests: a preset name in Chinese draws in a face the default one falls back to
  qtractor   # a real CLAP host: the host tests run its plug-in scanner on the built plug-in
  jackd2     # a JACK server (its dummy backend): the standalone's JACK test plays through it
  openbox    # a window manager on the virtual display: the keyboard-focus tests need one deciding where keys go
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
