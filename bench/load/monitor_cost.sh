#!/usr/bin/env bash
# What the live monitor costs the running tray program: one steady load (vantora_load) while the
# "Monitor" window is opened from the tray menu, as a user does, and closed with Escape, in turn,
# several times. The program's CPU time (all its threads) is read for each period, so that the
# closed and open periods of a round share the machine's state of the moment; on a shared
# machine one period swings by a quarter, one closed-then-open pair is not a figure. Rounds
# alternate which comes first, so a drift over the run favours neither. Runs on Xvfb with trayer
# and a private JACK server. Run it in a private network namespace: the program binds its fixed
# ports.
#
# Usage: monitor_cost.sh <vantora-desktop> <vantora_load> [rate] [seconds per period] [rounds]
#                        [midi fraction]
set -u
program=$1
load=$2
rate=${3:-2000}
seconds=${4:-10}
rounds=${5:-4}
midi=${6:-0.5}
settle=1 # after a window opens or closes, before its period counts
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

# CPU nanoseconds of all the program's threads so far.
program_cpu() {
  local total=0 t
  for t in /proc/"$program_pid"/task/*/schedstat; do
    read -r ns _ <"$t" 2>/dev/null && total=$((total + ns))
  done
  echo "$total"
}

monitor_win=""
open_monitor() {
  open_menu
  # Install, MIDI Helper, All Notes Off, Monitor.
  xdotool key --delay 200 Down Down Down Down Return
  monitor_win=$(wait_for_window '^Monitor$')
  [ -n "$monitor_win" ] || fail "the Monitor window did not open"
}
close_monitor() {
  xdotool windowfocus --sync "$monitor_win" key Escape
  for _ in $(seq 50); do
    xwininfo -id "$monitor_win" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  fail "Escape did not close the Monitor window"
}

# One period: the program's CPU milliseconds over $seconds, after $settle.
period() {
  sleep "$settle"
  local before after
  before=$(program_cpu)
  sleep "$seconds"
  after=$(program_cpu)
  echo $(((after - before) / 1000000))
}

# The load runs through every period, with room for the menu's steps between them (about 3 s a
# round), then ends by itself with its figures.
total=$((rounds * (2 * (seconds + settle) + 5) + 5))
"$load" --rate "$rate" --duration "$total" --midi-fraction "$midi" --pid "$program_pid" --no-bare \
  >"$out/load.log" 2>&1 &
load_pid=$!
pids+=($load_pid)
sleep 2 # its warm-up

echo "== $rate messages/s, note-on share $midi; program CPU per ${seconds} s period"
printf '| round | first  | closed ms | open ms | open/closed |\n'
printf '|-------|--------|-----------|---------|-------------|\n'
sum_closed=0
sum_open=0
ratios=()
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    closed=$(period)
    open_monitor
    opened=$(period)
    close_monitor
    first=closed
  else
    open_monitor
    opened=$(period)
    close_monitor
    closed=$(period)
    first=open
  fi
  kill -0 "$load_pid" 2>/dev/null || fail "the load ended before the rounds did"
  sum_closed=$((sum_closed + closed))
  sum_open=$((sum_open + opened))
  ratio=$(awk -v o="$opened" -v c="$closed" 'BEGIN { printf "%.3f", o / c }')
  ratios+=("$ratio")
  printf '| %5d | %-6s | %9d | %7d | %11s |\n' "$round" "$first" "$closed" "$opened" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END {
  if (NR % 2) print a[(NR + 1) / 2]; else printf "%.3f", (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
awk -v o="$sum_open" -v c="$sum_closed" -v m="$median" 'BEGIN {
  printf "open against closed: summed %+.1f%%, median of rounds %+.1f%%\n", (o / c - 1) * 100, (m - 1) * 100 }'

wait "$load_pid"
echo "== the load tool's own figures (the whole run, monitor closed and open)"
grep -E '^\| bridge|^MIDI note-on|^target|^RESULT' "$out/load.log"
