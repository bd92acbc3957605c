#!/usr/bin/env bash
# Real-display check of the tray program: Xvfb with trayer as the tray host, the real
# vantora-desktop, its icon embedded in the tray, its menu (with where to connect, and with
# a problem line while another copy holds the port) and the MIDI helper opened with xdotool,
# a test note sent and confirmed, the panel closed like a popover, and the program quit from
# its menu; then the window without a tray. Screenshots go to the output folder (the *-crop
# ones are those of the user guide).
#
# Usage: tray_display_check.sh <path to vantora-desktop> <output folder>
set -u

program=$1
out=$2
mkdir -p "$out"
rm -f "$out"/tray-*.png "$out"/*.log

source "$(dirname "${BASH_SOURCE[0]}")/display_common.sh"
trap stop_background EXIT

require_tools Xvfb trayer xdotool xwininfo import convert compare xdpyinfo jackd jack_lsp oscsend
start_xvfb 91 160 "$out/xvfb.log"
start_trayer "$out/trayer.log"
# A private JACK server, so that the MIDI helper has a source to send on.
start_jackd "vantora-display-check-$$" 256 "$out/jackd.log"

make_home

# Down twice (the lines above "Install..." are disabled): MIDI Helper; Return opens the panel.
# On a loaded machine the keys can come before the menu holds the keyboard: retry. Sets panel_win.
open_panel() {
  panel_win=""
  for attempt in 1 2 3; do
    if [ "$attempt" -gt 1 ]; then
      xdotool key Escape
      sleep 0.5
      xdotool mousemove "$cx" "$cy" click 1
      sleep 1.5
    fi
    xdotool key --delay 200 Down Down Return
    panel_win=$(wait_for_window '^MIDI Helper$')
    [ -n "$panel_win" ] && break
  done
  [ -n "$panel_win" ] || fail "the MIDI helper did not open"
  sleep 0.5
}

panel_is_shown() { [ -n "$(xdotool search --onlyvisible --name '^MIDI Helper$' 2>/dev/null)" ]; }

wait_panel_closed() { # $1: what closed it
  for _ in $(seq 30); do
    if ! panel_is_shown; then
      sleep 0.5 # as a person would, before the next click
      return 0
    fi
    sleep 0.1
  done
  fail "the panel stayed open after $1"
}

# "Quit" is the last entry: Up from the top of the open menu wraps to it.
quit_from_menu() { # $1: log file
  xdotool key --delay 200 Up Return
  wait_program_quit "$1"
}

start_tray_program "$out/program.log"
find_tray_icon "$out/program.log"

import -window root "$out/tray-icon.png" || fail "screenshot failed"
# The icon area holds a drawing, not a single background colour.
colours=$(convert "$out/tray-icon.png" -crop "${w}x${h}+${x}+${y}" +repage -format %k info:)
echo "distinct colours in the tray icon area: $colours"
[ "$colours" -ge 8 ] || fail "the tray icon area is plain ($colours colours)"
convert "$out/tray-icon.png" -crop "$((w + 120))x$((h + 8))+$((x - 120 > 0 ? x - 120 : 0))+0" +repage \
  -scale 400% "$out/tray-icon-zoom.png"

# A controller that says hello and keeps checking in: the icon turns to its connected variant.
oscsend localhost 9003 /travonel/init/network s 127.0.0.1 || fail "oscsend failed"
for _ in $(seq 12); do
  oscsend localhost 9003 /travonel/check/network
  sleep 0.25
done
import -window root "$out/tray-icon-connected.png"
convert "$out/tray-icon-connected.png" -crop "$((w + 120))x$((h + 8))+$((x - 120 > 0 ? x - 120 : 0))+0" +repage \
  -scale 400% "$out/tray-icon-connected-zoom.png"
convert "$out/tray-icon.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/icon-waiting.png"
convert "$out/tray-icon-connected.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/icon-connected.png"
changed=$(compare -metric AE "$out/icon-waiting.png" "$out/icon-connected.png" null: 2>&1)
echo "tray icon pixels changed on connecting: $changed"
[ "${changed%% *}" -gt 20 ] 2>/dev/null || fail "the tray icon did not change when the controller connected"

# The menu with the status line and, under it, where to connect.
open_menu
shoot_menu tray-menu

open_panel
window_geometry "$panel_win"
px=$gx py=$gy pw=$gw ph=$gh
echo "panel window at ${px},${py} size ${pw}x${ph}"
# Under the icon, and wholly on the screen.
[ "$py" -eq $((y + h)) ] || fail "the panel is not right under the icon (top $py, icon bottom $((y + h)))"
[ "$px" -ge 0 ] && [ $((px + pw)) -le 1024 ] || fail "the panel is cut off at the screen edge"
# Note On (Alt+N), then Send (Alt+S): the panel says what went out.
xdotool key --delay 200 alt+n alt+s
sleep 0.5
import -window root "$out/tray-midi-helper.png"
convert "$out/tray-midi-helper.png" -crop "$((pw + 32))x$((py + ph + 16))+$((px > 16 ? px - 16 : 0))+0" +repage \
  "$out/tray-midi-helper-crop.png"
panel_is_shown || fail "the panel closed on its own keys"

# A popover closes on Escape, and on a click anywhere else.
xdotool key Escape
wait_panel_closed "Escape"
open_menu
open_panel
xdotool mousemove 100 400 click 1
wait_panel_closed "a click outside"

# With the panel shown, a click on the icon only closes the panel; the next opens the menu.
open_menu
open_panel
xdotool mousemove "$cx" "$cy" click 1
wait_panel_closed "a click on the icon"
import -window root "$out/tray-menu-again.png"
open_menu
quit_from_menu "$out/program.log"

# A second copy cannot have the controller's port: the menu says so under the status line.
# The holder is a second copy on purpose: it gets a lock folder of its own.
mkdir -m 700 -p "$home/run-holder"
XDG_RUNTIME_DIR=$home/run-holder HOME=$home "$program" --headless >"$out/holder.log" 2>&1 &
holder_pid=$!
pids+=($holder_pid)
# Port 9003 is 232B in /proc/net/udp.
for _ in $(seq 150); do grep -q ':232B ' /proc/net/udp && break; sleep 0.1; done
start_tray_program "$out/program-problem.log"
find_tray_icon "$out/program-problem.log"
convert "$(import -window root png:- >"$out/tray-icon-problem.png" && echo "$out/tray-icon-problem.png")" \
  -crop "${w}x${h}+${x}+${y}" +repage "$out/icon-problem.png"
# The three states side by side, for the user guide.
convert "$out/icon-waiting.png" "$out/icon-connected.png" "$out/icon-problem.png" -shave 1x1 \
  -bordercolor '#2b2d31' -border 4 +append -scale 300% "$out/tray-icons-crop.png"
rm -f "$out"/icon-*.png
open_menu
shoot_menu tray-menu-problem
quit_from_menu "$out/program-problem.log"

# Without a tray host the menu becomes a window. The headless copy still holds the ports, so
# the window also shows the problem line and the notice that they are in use.
for pid in "${pids[@]}"; do
  if [ "$pid" != "$program_pid" ] && [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = trayer ]; then kill "$pid"; wait "$pid" 2>/dev/null; fi
done
# The window fits two problem lines and the notices at once, also at 1.5x scaling.
run_window() {
  local name=$1 scale=$2
  local log="$out/program-$name.log"
  HOME=$home QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$program" >"$log" 2>&1 &
  window_pid=$!
  pids+=($window_pid)
  window_win=$(wait_for_window '^Vantora Desktop$' 300)
  [ -n "$window_win" ] || { cat "$log"; fail "no window without a tray"; }
  sleep 1
  import -window root "$out/tray-$name.png"
  import -window "$window_win" "$out/tray-$name-crop.png"
  grep -q "no system tray" "$log" || fail "the window mode was not announced on standard output"
  [ "$(grep -c 'no system tray' "$log")" -eq 1 ] || fail "the window mode was announced more than once"
  eval "$(xdotool getwindowgeometry --shell "$window_win")"
  echo "window ($name) ${WIDTH}x${HEIGHT}"
  [ "$HEIGHT" -le 640 ] || fail "the window ($name) is taller than the screen"
  # Ctrl+Q in the window quits. Without a window manager, Xvfb may deliver a key before the
  # focus has moved: a key that found no focus is pressed again (at most three times).
  for attempt in 1 2 3; do
    xdotool windowfocus --sync "$window_win" 2>/dev/null
    xdotool key --window "$window_win" ctrl+q
    for _ in $(seq 30); do
      kill -0 "$window_pid" 2>/dev/null || break 2
      sleep 0.1
    done
    echo "Ctrl+Q press $attempt found the window program still running"
  done
  kill -0 "$window_pid" 2>/dev/null && fail "Ctrl+Q did not end the window program"
  wait "$window_pid" || fail "the window program ended with an error"
}
run_window fallback-window 1
run_window fallback-window-scaled 1.5
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null
rm -rf "$home"
echo "PASS: screenshots in $out"
