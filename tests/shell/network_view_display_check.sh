#!/usr/bin/env bash
# Real-display check of what the tray program shows of the network and the traffic: Xvfb with
# trayer as the tray host, a private JACK server for the MIDI source, the real vantora-desktop,
# and a controller played from here over loopback. Checks come steadily, then with jitter, then
# with a gap; the menu is shot in each state. Notes light the icon; the "Monitor" entry opens
# the live monitor, shot with traffic. Screenshots go to the output folder (the *-crop ones are
# those of the user guide). Run it in a private network namespace: it binds the fixed ports.
#
# Usage: network_view_display_check.sh <path to vantora-desktop> <output folder>
set -u

program=$1
out=$2
mkdir -p "$out"
rm -f "$out"/net-*.png "$out"/*.log

source "$(dirname "${BASH_SOURCE[0]}")/display_common.sh"
trap stop_background EXIT

require_tools Xvfb trayer xdotool xwininfo import convert xdpyinfo jackd jack_lsp python3
start_xvfb 161 230 "$out/xvfb.log"
start_trayer "$out/trayer.log"
start_jackd "vantora-netview-check-$$" 256 "$out/jackd.log"

make_home
start_tray_program "$out/program.log"
find_tray_icon "$out/program.log"

# The controller: an init, then a check every 0.5 s: steady until 6 s, with up to 250 ms of
# jitter until 14 s, then steady with the checks at 14.5 and 15.0 lost (a 1.5 s gap). Notes
# (and a relayed tempo) from 17 s on, quiet from 24 s to 27 s so that the light can go out
# (every note keeps it lit for 100 ms, so notes every 120 ms with a note-off 20 ms after the
# note-on keep it lit for good). Seconds from its start, which it writes to a file.
cat >"$out/controller.py" <<'PY'
import random, socket, struct, sys, time
def pad(b):
    b += b"\0"
    return b + b"\0" * (-len(b) % 4)
def osc(address, types="", *args):
    out = pad(address.encode()) + pad(("," + types).encode())
    for t, a in zip(types, args):
        out += struct.pack(">i", a) if t == "i" else struct.pack(">f", a) if t == "f" else pad(a.encode())
    return out
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 9002))
to = ("127.0.0.1", 9003)
random.seed(7)
t0 = time.monotonic()
open(sys.argv[1], "w").write("%.6f\n" % time.time())
def until(t):
    d = t0 + t - time.monotonic()
    if d > 0: time.sleep(d)
s.sendto(osc("/travonel/init/network", "s", "127.0.0.1"), to)
events = []
for n in range(1, int(40 / 0.5)):
    t = n * 0.5
    if 6 <= t < 14: t += random.uniform(0, 0.25)
    if t in (14.5, 15.0): continue
    events.append((t, osc("/travonel/check/network")))
note = 0
t = 17.0
while t < 40:
    if 24 <= t < 27:
        t += 0.12
        continue
    events.append((t, osc("/live/midi/note_on", "iii", 0, 60 + note % 12, 100)))
    events.append((t + 0.02, osc("/live/midi/note_off", "iii", 0, 60 + note % 12, 0)))
    if note % 5 == 0: events.append((t + 0.01, osc("/song/tempo", "f", 120.0)))
    note += 1
    t += 0.12
for t, data in sorted(events, key=lambda e: e[0]):
    until(t)
    s.sendto(data, to)
PY
rm -f "$out/controller-start.txt"  # a start time left by an earlier run would skip every wait
python3 "$out/controller.py" "$out/controller-start.txt" &
pids+=($!)
for _ in $(seq 50); do [ -s "$out/controller-start.txt" ] && break; sleep 0.1; done
t0=$(cat "$out/controller-start.txt")
at() { # waits until $1 seconds after the controller's start
  local wait
  wait=$(awk -v t0="$t0" -v t="$1" -v now="$(date +%s.%N)" 'BEGIN { d = t0 + t - now; print (d > 0 ? d : 0) }')
  sleep "$wait"
}

# The menu is shot, then closed.
shoot_and_close_menu() { # $1: name
  shoot_menu "$1"
  xdotool key Escape
  sleep 0.3
}

at 4.5
open_menu
shoot_and_close_menu net-menu-steady
at 13.0
open_menu
shoot_and_close_menu net-menu-unsteady
at 16.0
open_menu
shoot_and_close_menu net-menu-dropouts

# The light: shots while notes go out until one is lit, then shots in the quiet until one is not.
# Each loop is bounded by the controller's clock, not by a count: shots take longer on a busy machine.
now_since_start() { awk -v t0="$t0" -v now="$(date +%s.%N)" 'BEGIN { print now - t0 }'; }
before() { awk -v a="$(now_since_start)" -v b="$1" 'BEGIN { exit !(a < b) }'; }
icon_crop="${w}x${h}+${x}+${y}"
amber_in() { # $1: shot number; prints how many amber pixels its icon has
  import -window root "$out/net-icon-$1.png"
  convert "$out/net-icon-$1.png" -crop "$icon_crop" +repage "$out/net-icon-$1-only.png"
  # The light is amber: a pixel with much red and green and little blue.
  local amber
  amber=$(convert "$out/net-icon-$1-only.png" -fx 'r>0.9 && g>0.6 && b<0.3 ? 1 : 0' -format '%[fx:mean*w*h]' info:)
  echo "${amber%.*}"
}
lit=""
dark=""
i=0
at 17.5
while [ -z "$lit" ] && before 23.8; do
  i=$((i + 1))
  [ "$(amber_in $i)" -gt 2 ] && lit=$i
done
at 24.4
while [ -z "$dark" ] && before 26.9; do
  i=$((i + 1))
  [ "$(amber_in $i)" -le 2 ] && dark=$i
done
[ -n "$lit" ] || fail "the icon never showed the light while notes went out"
[ -n "$dark" ] || fail "the icon never showed itself without the light"
convert "$out/net-icon-$dark-only.png" "$out/net-icon-$lit-only.png" -shave 1x1 -bordercolor '#2b2d31' -border 4 \
  +append -scale 300% "$out/net-icon-light-crop.png"
rm -f "$out"/net-icon-[0-9]*.png
echo "icon lit in shot $lit, dark in shot $dark"

# The monitor: Install, MIDI Helper, All Notes Off, Monitor.
open_menu
xdotool key --delay 200 Down Down Down Down Return
monitor_win=$(wait_for_window '^Monitor$')
[ -n "$monitor_win" ] || fail "the Monitor window did not open"
sleep 3
import -window "$monitor_win" "$out/net-monitor-crop.png" || fail "screenshot failed"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
echo "PASS: network view shots in $out"
