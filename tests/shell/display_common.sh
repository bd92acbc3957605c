# The set-up the display checks share, sourced by each of them: a virtual screen, a tray host and
# a private JACK server, each started in the background and added to the caller's pids array.
# stop_background, set as the EXIT trap, stops them all.

pids=()
stop_background() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}

fail() {
  echo "FAIL: $*"
  exit 1
}

# require_tools TOOL...: fails naming the first tool that is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "missing tool $tool"
  done
}

# start_xvfb FIRST LAST LOG: a 1024x640 screen on the first free display number from FIRST to
# LAST, with a white root; exports DISPLAY once it answers.
start_xvfb() {
  local n display=""
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || fail "no free display number"
  Xvfb "$display" -screen 0 1024x640x24 -wr -noreset -nolisten tcp >"$3" 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
}

# start_trayer LOG: an XEmbed tray, a dark panel at the top right as many desktops have.
start_trayer() {
  trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
    --SetPartialStrut true --transparent true --alpha 0 --tint 0x2b2d31 --expand true >"$1" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do xdotool search --class trayer >/dev/null 2>&1 && break; sleep 0.1; done
}

# start_jackd NAME PERIOD LOG: a JACK server with the dummy driver, the default for what follows.
start_jackd() {
  export JACK_DEFAULT_SERVER="$1" JACK_NO_START_SERVER=1
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$2" >"$3" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  jack_lsp >/dev/null 2>&1 || fail "jackd did not start (see $3)"
}
