#!/usr/bin/env bash
# Real-display check of the tray program: Xvfb with trayer as the tray host, the real
# vantora-desktop, its icon embedded in the tray, its menu and MIDI helper opened with
# xdotool, and the program quit from its menu. Screenshots go to the output folder.
#
# Usage: tray_display_check.sh <path to vantora-desktop> <output folder>
set -u

program=$1
out=$2
mkdir -p "$out"
rm -f "$out"/tray-*.png "$out"/program.log

fail() {
  echo "FAIL: $*"
  exit 1
}

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

for tool in Xvfb trayer xdotool xwininfo import convert xdpyinfo; do
  command -v "$tool" >/dev/null || fail "missing tool $tool"
done

# A display number nobody uses.
display=""
for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free display number"

Xvfb "$display" -screen 0 1024x640x24 -wr -noreset -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"

# A white root (-wr) and a dark panel on top, as many desktops have.
trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
  --SetPartialStrut true --transparent true --alpha 0 --tint 0x2b2d31 --expand true >"$out/trayer.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xdotool search --class trayer >/dev/null 2>&1 && break; sleep 0.1; done

home=$(mktemp -d)
# A runtime folder of its own: the one-copy lock of a user's running copy must not stop this one.
export XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
HOME=$home QT_QPA_PLATFORM=xcb "$program" >"$out/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

# The icon is embedded when a window of ours is a descendant of trayer's window.
tray_win=""
icon_win=""
for _ in $(seq 300); do
  for candidate in $(xdotool search --class trayer 2>/dev/null); do
    icon_win=$(xwininfo -tree -id "$candidate" 2>/dev/null | grep -i 'vantora' | grep -o '0x[0-9a-f]*' | head -n1)
    if [ -n "$icon_win" ]; then tray_win=$candidate; break; fi
  done
  [ -n "$icon_win" ] && break
  kill -0 "$program_pid" 2>/dev/null || { cat "$out/program.log"; fail "the program ended at start"; }
  sleep 0.1
done
xwininfo -root -tree >"$out/tree.txt" 2>&1
[ -n "$icon_win" ] || { cat "$out/tree.txt"; fail "no window of vantora-desktop embedded in the tray"; }
sleep 1  # let the icon paint

geometry=$(xwininfo -id "$icon_win")
x=$(sed -n 's/.*Absolute upper-left X: *\([0-9-]*\).*/\1/p' <<<"$geometry")
y=$(sed -n 's/.*Absolute upper-left Y: *\([0-9-]*\).*/\1/p' <<<"$geometry")
w=$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$geometry")
h=$(sed -n 's/.*Height: *\([0-9]*\).*/\1/p' <<<"$geometry")
echo "tray icon window $icon_win (in trayer window $tray_win) at ${x},${y} size ${w}x${h}"
[ "$w" -ge 8 ] && [ "$h" -ge 8 ] || fail "tray icon window is too small (${w}x${h})"

import -window root "$out/tray-icon.png" || fail "screenshot failed"
# The icon area holds a drawing, not a single background colour.
colours=$(convert "$out/tray-icon.png" -crop "${w}x${h}+${x}+${y}" +repage -format %k info:)
echo "distinct colours in the tray icon area: $colours"
[ "$colours" -ge 8 ] || fail "the tray icon area is plain ($colours colours)"
convert "$out/tray-icon.png" -crop "$((w + 120))x$((h + 8))+$((x - 120 > 0 ? x - 120 : 0))+0" +repage \
  -scale 400% "$out/tray-icon-zoom.png"

# Left click on the icon opens the menu.
cx=$((x + w / 2))
cy=$((y + h / 2))
xdotool mousemove "$cx" "$cy" click 1
menu_win=""
for _ in $(seq 150); do
  menu_win=$(xdotool search --onlyvisible --class 'vantora' 2>/dev/null | while read -r id; do
    [ "$id" != "$((icon_win))" ] && echo "$id"; done | head -n1)
  [ -n "$menu_win" ] && break
  sleep 0.1
done
[ -n "$menu_win" ] || fail "the menu did not open"
sleep 0.5
import -window root "$out/tray-menu.png"
echo "menu window: $(xwininfo -id "$menu_win" | grep -E 'Absolute|Width|Height' | tr -s ' ' | tr '\n' ' ')"

# Down twice (the status line is disabled): MIDI Helper; Return opens the panel.
# On a loaded machine the keys can come before the menu holds the keyboard: retry.
panel_win=""
for attempt in 1 2 3; do
  if [ "$attempt" -gt 1 ]; then
    xdotool key Escape
    sleep 0.5
    xdotool mousemove "$cx" "$cy" click 1
    sleep 1.5
  fi
  xdotool key --delay 200 Down Down Return
  for _ in $(seq 50); do
    panel_win=$(xdotool search --onlyvisible --name '^MIDI Helper$' 2>/dev/null | head -n1)
    [ -n "$panel_win" ] && break
    sleep 0.1
  done
  [ -n "$panel_win" ] && break
done
[ -n "$panel_win" ] || fail "the MIDI helper did not open"
sleep 0.5
import -window root "$out/tray-midi-helper.png"
panel=$(xwininfo -id "$panel_win")
px=$(sed -n 's/.*Absolute upper-left X: *\([0-9-]*\).*/\1/p' <<<"$panel")
py=$(sed -n 's/.*Absolute upper-left Y: *\([0-9-]*\).*/\1/p' <<<"$panel")
pw=$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$panel")
echo "panel window at ${px},${py} width ${pw}"
# Under the icon, and wholly on the screen.
[ "$py" -eq $((y + h)) ] || fail "the panel is not right under the icon (top $py, icon bottom $((y + h)))"
[ "$px" -ge 0 ] && [ $((px + pw)) -le 1024 ] || fail "the panel is cut off at the screen edge"

# Opening the menu again closes the panel; Up from the top wraps to "Quit".
xdotool mousemove "$cx" "$cy" click 1
sleep 0.5
[ -z "$(xdotool search --onlyvisible --name '^MIDI Helper$' 2>/dev/null)" ] || fail "the panel stayed open under the menu"
import -window root "$out/tray-menu-again.png"
xdotool key --delay 200 Up Return
for _ in $(seq 200); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "Quit did not end the program"
wait "$program_pid"
code=$?
[ "$code" -eq 0 ] || { cat "$out/program.log"; fail "the program ended with code $code"; }

# Without a tray host the menu becomes a window. A headless instance holds the ports
# first, so the window also shows the notice that they are in use (not asserted here:
# the ports may be taken by someone else; the unit tests cover the notice).
for pid in "${pids[@]}"; do
  if [ "$pid" != "$program_pid" ] && [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = trayer ]; then kill "$pid"; wait "$pid" 2>/dev/null; fi
done
# The holder is a second copy on purpose: it gets a lock folder of its own.
mkdir -m 700 -p "$home/run-holder"
XDG_RUNTIME_DIR=$home/run-holder HOME=$home "$program" --headless >"$out/holder.log" 2>&1 &
holder_pid=$!
pids+=($holder_pid)
# Port 9003 is 232B in /proc/net/udp.
for _ in $(seq 150); do grep -q ':232B ' /proc/net/udp && break; sleep 0.1; done
HOME=$home QT_QPA_PLATFORM=xcb "$program" >"$out/program-window.log" 2>&1 &
window_pid=$!
pids+=($window_pid)
window_win=""
for _ in $(seq 300); do
  window_win=$(xdotool search --onlyvisible --name '^Vantora Desktop$' 2>/dev/null | head -n1)
  [ -n "$window_win" ] && break
  sleep 0.1
done
[ -n "$window_win" ] || { cat "$out/program-window.log"; fail "no window without a tray"; }
sleep 1
import -window root "$out/tray-fallback-window.png"
grep -q "no system tray" "$out/program-window.log" || fail "the window mode was not announced on standard output"
[ "$(grep -c 'no system tray' "$out/program-window.log")" -eq 1 ] || fail "the window mode was announced more than once"
# Ctrl+Q in the window quits.
xdotool windowfocus --sync "$window_win" 2>/dev/null
xdotool key --window "$window_win" ctrl+q
for _ in $(seq 200); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$window_pid" 2>/dev/null && fail "Ctrl+Q did not end the window program"
wait "$window_pid" || fail "the window program ended with an error"
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null
rm -rf "$home"
echo "PASS: screenshots in $out"
