#!/usr/bin/env bash
# What the live monitor costs the running tray program: the same load (vantora_load) with the
# "Monitor" window closed, then open (opened from the tray menu as a user does), on Xvfb with
# trayer and a private JACK server. Prints the load tool's figures for each run. Run it in a
# private network namespace: the program binds its fixed ports.
#
# Usage: monitor_cost.sh <vantora-desktop> <vantora_load> [rate] [seconds] [midi fraction]
set -u
program=$1
load=$2
rate=${3:-2000}
seconds=${4:-10}
midi=${5:-0.5}
out=$(mktemp -d)

fail() {
  echo "FAIL: $*"
  exit 1
}
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$out"
}
trap cleanup EXIT

display=""
for n in $(seq 231 299); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free display number"
Xvfb "$display" -screen 0 1024x640x24 -wr -noreset -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge top --align right --widthtype request --height 28 --SetDockType true >"$out/trayer.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xdotool search --class trayer >/dev/null 2>&1 && break; sleep 0.1; done
export JACK_DEFAULT_SERVER="vantora-monitor-cost-$$" JACK_NO_START_SERVER=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$out/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
if ! jack_lsp >/dev/null 2>&1; then
  # JACK's registry of servers is shared by the whole machine and can be full: relay alone then.
  echo "jackd did not start; the load is relayed messages only"
  midi=0
fi
export XDG_RUNTIME_DIR="$out/run" HOME="$out"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
QT_QPA_PLATFORM=xcb "$program" --midi=jack >"$out/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

icon_win=""
for _ in $(seq 300); do
  for candidate in $(xdotool search --class trayer 2>/dev/null); do
    icon_win=$(xwininfo -tree -id "$candidate" 2>/dev/null | grep -i 'vantora' | grep -o '0x[0-9a-f]*' | head -n1)
    [ -n "$icon_win" ] && break
  done
  [ -n "$icon_win" ] && break
  sleep 0.1
done
[ -n "$icon_win" ] || fail "no tray icon"
sleep 1
g=$(xwininfo -id "$icon_win")
cx=$(($(sed -n 's/.*Absolute upper-left X: *\([0-9-]*\).*/\1/p' <<<"$g") + 4))
cy=$(($(sed -n 's/.*Absolute upper-left Y: *\([0-9-]*\).*/\1/p' <<<"$g") + 4))

run_load() { # $1: title
  echo "== $1"
  "$load" --rate "$rate" --duration "$seconds" --midi-fraction "$midi" --pid "$program_pid" --no-bare 2>&1
}

run_load "monitor closed"
xdotool mousemove "$cx" "$cy" click 1
sleep 1
# Install, MIDI Helper, All Notes Off, Monitor.
xdotool key --delay 200 Down Down Down Down Return
for _ in $(seq 50); do
  [ -n "$(xdotool search --onlyvisible --name '^Monitor$' 2>/dev/null)" ] && break
  sleep 0.1
done
[ -n "$(xdotool search --onlyvisible --name '^Monitor$' 2>/dev/null)" ] || fail "the Monitor window did not open"
run_load "monitor open"
