#!/usr/bin/env bash
# Starts a private JACK server and the program (headless), runs one load or storm tool against it,
# then asks the program to quit and checks that it did so cleanly. Everything it starts is stopped on
# every path, and dies with this script if the script itself is killed.
#
# usage: run_with_program.sh [--quiet-logs] PROGRAM TOOL [tool arguments...]
#   --quiet-logs  keep only the last 200 kB of the program's output (for long runs)
# The tool gets --pid of the program added to its arguments.
#
# VANTORA_LOAD_NETNS=1 (as root) runs everything in a private network namespace with its own
# loopback, so that the fixed ports cannot collide with another copy of the program on this machine.
# VANTORA_JACK_PERIOD sets the JACK period in frames (default 1024); VANTORA_JACK_REALTIME=1 runs the
# JACK server in real time.
set -u

if [ "${VANTORA_LOAD_NETNS:-0}" = 1 ] && [ -z "${VANTORA_LOAD_IN_NETNS:-}" ]; then
  exec unshare --net sh -c 'ip link set lo up && VANTORA_LOAD_IN_NETNS=1 exec "$0" "$@"' "$0" "$@"
fi

keep_all_logs=1
if [ "${1:-}" = "--quiet-logs" ]; then
  keep_all_logs=0
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--quiet-logs] PROGRAM TOOL [tool arguments...]" >&2
  exit 2
fi
program=$1
tool=$2
shift 2

for cmd in jackd jack_wait setpriv "$program" "$tool"; do
  if ! command -v "$cmd" >/dev/null 2>&1; then
    echo "missing: $cmd" >&2
    exit 2
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vantora-load.XXXXXX")"
# The one-copy lock lives here: a copy the user runs elsewhere does not stop this one.
export XDG_RUNTIME_DIR="$work"
server="vantora_load_$$_${RANDOM}"
jackd_pid=""
program_pid=""

stop_pid() {  # pid, seconds to wait before SIGKILL
  local pid=$1 wait_s=$2 i
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < wait_s * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = "Z" ] && break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

cleanup() {
  stop_pid "$program_pid" 5
  stop_pid "$jackd_pid" 5
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

show_logs() {
  echo "---- program stdout (tail) ----"
  tail -n 40 "$work/program.out" 2>/dev/null
  echo "---- program stderr (tail) ----"
  tail -n 60 "$work/program.err" 2>/dev/null
  echo "---- jackd (tail) ----"
  tail -n 20 "$work/jackd.log" 2>/dev/null
}

# The program's ports are fixed. Within one CTest run a resource lock keeps whole-program tests apart;
# another run on the same machine may still hold them, so wait (bounded) until they are free.
ports_busy() {
  awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/udp | grep -qE '^232[A-D]$'
}
wait_for_ports() {
  local i
  for ((i = 0; i < 1800; i++)); do
    ports_busy || return 0
    [ "$i" = 0 ] && echo "UDP ports 9002-9005 are in use; waiting for them to be free"
    sleep 0.1
  done
  echo "UDP ports 9002-9005 stayed in use; cannot run the program"
  return 1
}

export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
# A JACK cycle that a client misses on a busy machine loses that cycle's MIDI for the reader; a period
# of 1024 frames (21 ms) keeps the test server clear of such xruns. VANTORA_JACK_PERIOD overrides it.
period="${VANTORA_JACK_PERIOD:-1024}"
# VANTORA_JACK_REALTIME=1 runs the server (and so its clients' process threads) in real time, as
# on a studio machine; it needs the right to (root, or an rtprio limit).
realtime=--no-realtime
[ "${VANTORA_JACK_REALTIME:-0}" = 1 ] && realtime="--realtime -P 70"
# shellcheck disable=SC2086
setpriv --pdeathsig KILL -- jackd $realtime -n "$server" -d dummy -r 48000 -p "$period" >"$work/jackd.log" 2>&1 &
jackd_pid=$!
if ! jack_wait -w -t 15 -s "$server" >/dev/null 2>&1; then
  echo "the JACK server \"$server\" did not come up"
  show_logs
  exit 1
fi

start_program() {
  if [ "$keep_all_logs" = 1 ]; then
    setpriv --pdeathsig KILL -- "$program" --headless >"$work/program.out" 2>"$work/program.err" &
  else
    setpriv --pdeathsig KILL -- "$program" --headless > >(tail -c 200000 >"$work/program.out") \
      2> >(tail -c 200000 >"$work/program.err") &
  fi
  program_pid=$!
}

# Exit status 2 of a tool means it could not set up (a port taken by a run outside this one between
# our check and the bind): start again, a few times.
for attempt in 1 2 3; do
  wait_for_ports || exit 1
  start_program
  "$tool" "$@" --pid "$program_pid"
  tool_rc=$?
  [ "$tool_rc" -eq 2 ] && [ "$attempt" -lt 3 ] || break
  echo "setup failed (attempt $attempt); starting the program again"
  stop_pid "$program_pid" 5
  program_pid=""
done

rc=0
if [ "$tool_rc" -ne 0 ]; then
  echo "the tool reported a failure (exit $tool_rc)"
  rc=1
fi
if ! kill -0 "$program_pid" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$program_pid/stat" 2>/dev/null)" = "Z" ]; then
  wait "$program_pid"
  echo "the program is gone (exit status $?)"
  rc=1
  program_pid=""
else
  # A clean quit: SIGTERM ends the event loop, joins the receive threads, exit status 0.
  kill -TERM "$program_pid"
  ( sleep 20; kill -KILL "$program_pid" 2>/dev/null ) &
  watchdog=$!
  wait "$program_pid"
  program_rc=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  program_pid=""
  if [ "$program_rc" -ne 0 ]; then
    echo "the program did not quit cleanly on SIGTERM (exit status $program_rc)"
    rc=1
  fi
fi
if [ "$rc" -ne 0 ]; then
  show_logs
fi
exit "$rc"
