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

# The display set-up, the tray icon search and the menu are the display checks' own.
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/shell/display_common.sh"
cleanup() {
  stop_background
  rm -rf "$out"
}
trap cleanup EXIT

start_xvfb 231 299 "$out/xvfb.log"
start_trayer "$out/trayer.log"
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

find_tray_icon "$out/program.log"

run_load() { # $1: title
  echo "== $1"
  "$load" --rate "$rate" --duration "$seconds" --midi-fraction "$midi" --pid "$program_pid" --no-bare 2>&1
}

run_load "monitor closed"
open_menu
# Install, MIDI Helper, All Notes Off, Monitor.
xdotool key --delay 200 Down Down Down Down Return
[ -n "$(wait_for_window '^Monitor$')" ] || fail "the Monitor window did not open"
run_load "monitor open"
