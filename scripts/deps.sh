#!/usr/bin/env bash
# Installs the Debian packages that are missing. Sourced by scripts/run (build and run) and
# scripts/test (build, run and test).

# Building the program and running it (JACK for machines without the ALSA sequencer).
VANTORA_RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config g++
  librtmidi-dev jackd2 libjack-jackd2-dev
  qt6-base-dev qt6-svg-dev libgl-dev
)

# The tests, benchmarks, fuzzer, display check and package checks on top of that.
VANTORA_TEST_PACKAGES=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  liblo-dev liblo-tools liboscpack-dev
  libnetfilter-queue-dev iptables
  xvfb xauth x11-utils trayer imagemagick xdotool
  # The network view display check plays its controller with a Python script.
  python3
  procps file desktop-file-utils
  # A synthesizer playing the program's MIDI, on JACK and on PipeWire (tests/synth).
  fluidsynth timgm6mb-soundfont pipewire pipewire-jack wireplumber dbus-daemon
  # The package check: lintian, AppStream and a minimal Debian root.
  lintian appstream mmdebstrap iproute2 gzip
)

# vantora_install_deps PACKAGE...: installs those of the packages that are missing.
vantora_install_deps() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  # jackd2 asks about real-time priority; the answer does not matter for us.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections 2>/dev/null || true
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
