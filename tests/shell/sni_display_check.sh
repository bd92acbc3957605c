#!/usr/bin/env bash
# Real-display check of the tray program under a StatusNotifierItem host: Xvfb, a private session
# bus with xfce4-panel (its systray plugin hosts StatusNotifierItems and draws their menus from
# DBusMenu) at the bottom of the screen, and xfce4-notifyd, all inside a private network namespace
# because the program binds its fixed ports.
#   1. The program starts before the panel (as at login): the window stands in, the relay and the
#      MIDI source work at once; when the panel comes the menu moves to an icon that registers
#      with the panel's watcher (not an XEmbed icon).
#   2. A notification leaves the item Active with the program's icon and the status as tooltip.
#   3. The MIDI helper, opened from the panel's menu, opens next to that click, not far away.
#   4. The status and information lines are exported enabled (full contrast in the panel's menu).
#   Then the connected and the problem states, with the panel there from the start.
# The item's D-Bus properties are printed ("property:" lines) and screenshots of the icon, the
# menu and the tooltip in each state go to the output folder (sni-*.png; the *-crop ones are those
# of the user guide).
#
# Usage: sni_display_check.sh <path to vantora-desktop> <output folder>
set -u

source "$(dirname "${BASH_SOURCE[0]}")/display_common.sh"

if [ -z "${VANTORA_SNI_INSIDE:-}" ]; then
  for tool in unshare dbus-run-session; do command -v "$tool" >/dev/null || fail "missing tool $tool"; done
  program=$(readlink -f "$1")
  mkdir -p "$2"
  out=$(readlink -f "$2")
  home=$(mktemp -d)
  # The panel's layout: one panel at the bottom, an expanding gap, then the tray. xfconfd is started
  # by the bus and reads it, so it must be in place (and in the environment) before the bus starts.
  mkdir -p "$home/.config/xfce4/xfconf/xfce-perchannel-xml" "$home/Documents/Vantora Studio"
  cat >"$home/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
EOF
  # Where no network interface gives an address (the private namespace), the address file does.
  printf '192.168.1.20' >"$home/Documents/Vantora Studio/ip.txt"
  mkdir -m 700 -p "$home/run" "$home/run-holder"
  VANTORA_SNI_INSIDE=1 HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run \
    XDG_CURRENT_DESKTOP=XFCE unshare -rn dbus-run-session -- "$0" "$program" "$out" 2>"$out/dbus-session.log"
  code=$?
  rm -rf "$home"
  exit $code
fi

program=$1
out=$2
rm -f "$out"/sni-*.png "$out"/sni-*.log "$out"/sni-*.txt
ip link set lo up || fail "no loopback in the network namespace"

trap stop_background EXIT

require_tools Xvfb xfce4-panel gdbus dbus-monitor xdotool xwininfo import convert compare xdpyinfo \
  jackd jack_lsp oscsend oscdump python3 trayer
start_xvfb 161 230 "$out/sni-xvfb.log"
# Programs the bus starts (the notification server) need the display too.
dbus-update-activation-environment DISPLAY || fail "the bus did not take the display"

start_jackd "vantora-sni-check-$$" 1024 "$out/sni-jackd.log"

watcher_get() { # $1: property of the watcher
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "$1" 2>&1
}

# Sets item_service and item_path to the one registered item; fails after a while without one.
find_item() {
  local items=""
  for _ in $(seq 100); do
    items=$(watcher_get RegisteredStatusNotifierItems)
    grep -q "'[^']*/[^']*'" <<<"$items" && break
    sleep 0.1
  done
  local item
  item=$(grep -o "'[^']*/[^']*'" <<<"$items" | head -n1 | tr -d "'")
  [ -n "$item" ] || fail "no StatusNotifierItem registered with the watcher ($items)"
  item_service=${item%%/*}
  item_path=/${item#*/}
  echo "item: $item"
}

item_get() { # $1: property of the item
  gdbus call --session --dest "$item_service" --object-path "$item_path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1" 2>&1
}

# Prints the properties a host reads, for the record, and keeps them in status, icon_name,
# pixmap_sum and tooltip.
read_item() { # $1: label
  status=$(item_get Status)
  icon_name=$(item_get IconName)
  local pixmap
  pixmap=$(item_get IconPixmap)
  pixmap_sum=$(md5sum <<<"$pixmap" | cut -c1-12)
  pixmap_chars=${#pixmap}
  tooltip=$(item_get ToolTip)
  attention=$(item_get AttentionIconName)
  echo "property: [$1] Status=$status"
  echo "property: [$1] IconName=$icon_name IconPixmap=(${#pixmap} chars, md5 $pixmap_sum) AttentionIconName=$attention"
  echo "property: [$1] ToolTip=$tooltip"
}

expect_active_with_status() { # $1: label, $2: the status line the tooltip must show
  read_item "$1"
  [ "$status" = "(<'Active'>,)" ] || fail "[$1] the item is not Active: $status"
  grep -q "$2" <<<"$tooltip" || fail "[$1] the tooltip does not show \"$2\": $tooltip"
  grep -q "dialog-information" <<<"$icon_name$tooltip$attention" && fail "[$1] a generic icon replaced ours"
  # Pixels at several sizes (a few hundred bytes would be an empty list).
  [ "$pixmap_chars" -gt 10000 ] || fail "[$1] the item has no icon pixels"
}

# The menu as the panel receives it: "id|enabled|label" per entry, separators as "id|sep|".
menu_layout() {
  local menu_path
  menu_path=$(item_get Menu | grep -o "'/[^']*'" | tr -d "'")
  gdbus call --session --dest "$item_service" --object-path "$menu_path" \
    --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []' | python3 -c '
import re, sys
text = sys.stdin.read()
for m in re.finditer(r"<\((\d+), \{([^{}]*)\}", text):
    props = m.group(2)
    if "children-display" in props:
        continue
    label = re.search(r"'"'"'label'"'"': <'"'"'((?:[^'"'"'\\]|\\.)*)'"'"'>", props)
    kind = "sep" if "separator" in props else ("disabled" if "'"'"'enabled'"'"': <false>" in props else "enabled")
    print("%s|%s|%s" % (m.group(1), kind, label.group(1) if label else ""))
'
}

menu_click() { # $1: label of the entry; the host reports a click on it
  local id
  id=$(menu_layout | awk -F'|' -v want="$1" '$3 == want { print $1; exit }')
  [ -n "$id" ] || fail "no menu entry \"$1\""
  local menu_path
  menu_path=$(item_get Menu | grep -o "'/[^']*'" | tr -d "'")
  gdbus call --session --dest "$item_service" --object-path "$menu_path" \
    --method com.canonical.dbusmenu.Event "$id" clicked '<int32 0>' 0 >/dev/null || fail "the click on \"$1\" was refused"
}

# The panel and, at its right end, where the tray draws our icon (cx, cy).
find_panel_icon() {
  panel_win=""
  for _ in $(seq 100); do
    panel_win=$(xdotool search --onlyvisible --class xfce4-panel 2>/dev/null | head -n1)
    [ -n "$panel_win" ] && break
    sleep 0.1
  done
  [ -n "$panel_win" ] || fail "the panel did not show"
  eval "$(xdotool getwindowgeometry --shell "$panel_win")"
  panel_x=$X panel_y=$Y panel_w=$WIDTH panel_h=$HEIGHT
  cx=$((panel_x + panel_w - panel_h / 2 - 2))
  cy=$((panel_y + panel_h / 2))
  echo "panel at ${panel_x},${panel_y} ${panel_w}x${panel_h}; icon around ${cx},${cy}"
}

shoot_icon() { # $1: name; the right end of the panel, enlarged
  sleep 0.5
  import -window root "$out/$1.png" || fail "screenshot failed"
  convert "$out/$1.png" -crop "160x${panel_h}+$((panel_x + panel_w - 160))+${panel_y}" +repage -scale 300% \
    "$out/$1-crop.png"
}

# Right click on the icon: the panel draws the exported menu. The menu is found as what the click
# changed on the screen (its popup window carries no name or class to search for).
open_panel_menu() { # $1: screenshot name
  import -window root "$out/sni-before-click.png" || fail "screenshot failed"
  xdotool mousemove "$cx" "$cy" click 3
  local box=""
  for _ in $(seq 20); do
    sleep 0.25
    import -window root "$out/$1.png" || fail "screenshot failed"
    box=$(convert "$out/sni-before-click.png" "$out/$1.png" -compose difference -composite -threshold 5% \
      -trim -format '%w %h %X %Y' info: 2>/dev/null)
    read -r mw mh mx my <<<"$box"
    [ "${mh:-0}" -gt 100 ] && break
  done
  rm -f "$out/sni-before-click.png"
  [ "${mh:-0}" -gt 100 ] || { cp "$out/$1.png" "$out/sni-failure.png"; fail "the panel's menu did not open"; }
  sleep 0.5
  import -window root "$out/$1.png" || fail "screenshot failed"
  mx=${mx#+} my=${my#+}
  echo "panel menu at ${mx},${my} ${mw}x${mh}"
  local left=$((mx > 16 ? mx - 16 : 0))
  local top=$((my > 16 ? my - 16 : 0))
  convert "$out/$1.png" -crop "$((1024 - left))x$((640 - top))+${left}+${top}" +repage "$out/$1-crop.png"
  xdotool key Escape
  sleep 0.5
}

shoot_tooltip() { # $1: name
  xdotool mousemove "$cx" "$((cy - 60))"
  sleep 0.3
  xdotool mousemove "$cx" "$cy"
  sleep 2.5
  import -window root "$out/$1.png" || fail "screenshot failed"
  convert "$out/$1.png" -crop "420x200+604+$((panel_y - 172))" +repage "$out/$1-crop.png"
  xdotool mousemove 500 300
  sleep 0.3
}

start_program() { # $1: log file
  QT_QPA_PLATFORM=xcb "$program" >"$1" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
}

quit_from_panel_menu() { # $1: log file
  menu_click Quit
  wait_program_quit "$1"
}

### 1. The program starts a few seconds before the panel.
log=$out/sni-program.log
start_program "$log"
window_win=$(wait_for_window '^Vantora Desktop$' 100)
[ -n "$window_win" ] || { cat "$log"; fail "no window while there is no tray"; }
grep -q "no system tray" "$log" || fail "the window mode was not announced"
# The bridge works at once: the MIDI source exists and the relay passes a message to the local peer.
jack_lsp | grep -q "Vantora Studio" || fail "no MIDI source before the panel came"
oscdump -L 9004 >"$out/sni-relay.txt" 2>&1 &
dump_pid=$!
pids+=($dump_pid)
sleep 0.3
oscsend localhost 9003 /live/track/volume f 0.5 || fail "oscsend failed"
for _ in $(seq 30); do grep -q "/live/track/volume" "$out/sni-relay.txt" && break; sleep 0.1; done
grep -q "/live/track/volume" "$out/sni-relay.txt" || fail "the relay did not pass a message before the panel came"
kill "$dump_pid"
echo "before the panel: window shown, MIDI source and relay working"
import -window root "$out/sni-before-panel.png"
echo "property: [no panel yet] watcher: $(watcher_get RegisteredStatusNotifierItems | head -c 200)"

xfce4-panel --disable-wm-check >"$out/sni-panel.log" 2>&1 &
panel_pid=$!
pids+=($panel_pid)
for _ in $(seq 100); do grep -q "a system tray appeared" "$log" && break; sleep 0.1; done
grep -q "a system tray appeared" "$log" || { cat "$log"; fail "the program did not move to the panel's tray"; }
find_item
echo "property: [late panel] watcher: $(watcher_get RegisteredStatusNotifierItems)"
# The icon is the program's own StatusNotifierItem, not an XEmbed window inside the panel.
case "$item_service" in :*) ;; *) [[ "$item_service" == org.kde.StatusNotifierItem-"$program_pid"-* ]] ||
  fail "the registered item is not the program's ($item_service)" ;; esac
find_panel_icon
xwininfo -tree -id "$panel_win" | grep -i vantora && fail "the program's icon went into the panel through XEmbed"
sleep 0.5
[ -z "$(xdotool search --onlyvisible --name '^Vantora Desktop$' 2>/dev/null)" ] || fail "the window stayed after the move"
expect_active_with_status "late panel" "STATUS: Ready to connect"
shoot_icon sni-icon

### 4. The menu as exported: the Part's order and texts, information lines enabled.
menu_layout >"$out/sni-menu.txt"
cat "$out/sni-menu.txt"
first=$(head -n1 "$out/sni-menu.txt")
[ "${first#*|}" = "enabled|STATUS: Ready to connect" ] || fail "the status line is not the first, enabled entry: $first"
grep -q '|disabled|' "$out/sni-menu.txt" && fail "a line is exported disabled (drawn grey by the panel)"
order=$(awk -F'|' '$2 == "sep" { print "-"; next } { print $3 }' "$out/sni-menu.txt" | tr '\n' ';')
echo "menu order: $order"
[[ "$order" == "STATUS: Ready to connect;MIDI: Vantora Studio (JACK);"*"192.168.1.20"*";-;Install Ableton Live remote scripts;MIDI Helper;All Notes Off;Monitor;Documentation;-;Start at Login;-;Quit;" ]] ||
  fail "the exported menu is not in the expected order: $order"
# A click on an information line does nothing: the program stays, and no window opens.
menu_click "STATUS: Ready to connect"
sleep 0.5
kill -0 "$program_pid" 2>/dev/null || fail "a click on the status line ended the program"
open_panel_menu sni-menu

### 2. A notification (a second copy asks this one to show itself) keeps the icon.
dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" >"$out/sni-notify.txt" 2>&1 &
monitor_pid=$!
pids+=($monitor_pid)
sleep 0.5
QT_QPA_PLATFORM=xcb "$program" >"$out/sni-second.log" 2>&1
for _ in $(seq 50); do grep -q "Vantora Desktop is running" "$out/sni-notify.txt" && break; sleep 0.1; done
grep -q "Vantora Desktop is running" "$out/sni-notify.txt" || fail "no notification reached the desktop"
grep -q '"image-data"' "$out/sni-notify.txt" || fail "the notification does not carry the program's icon"
sleep 1
import -window root "$out/sni-notification.png"
# The notification over the panel's end with the icon unchanged, the empty screen between left out.
convert \( "$out/sni-notification.png" -crop "520x130+504+0" +repage \) -size 520x12 xc:white \
  \( "$out/sni-notification.png" -crop "520x${panel_h}+504+${panel_y}" +repage \) -append "$out/sni-notification-crop.png"
expect_active_with_status "during a notification" "STATUS: Ready to connect"
kill "$monitor_pid"

### 3. The MIDI helper opens next to the click in the panel's menu (the cursor there).
click_x=$((cx - 60)) click_y=$((panel_y - 120))
xdotool mousemove "$click_x" "$click_y"
menu_click "MIDI Helper"
helper_win=$(wait_for_window '^MIDI Helper$')
[ -n "$helper_win" ] || fail "the MIDI helper did not open"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$helper_win")"
echo "MIDI helper at ${X},${Y} ${WIDTH}x${HEIGHT}; the click at ${click_x},${click_y}"
import -window root "$out/sni-midi-helper.png"
# Above the click (the panel is at the bottom), touching it, and wholly on the screen.
[ $((Y + HEIGHT)) -le "$panel_y" ] || fail "the helper covers the panel"
[ $((click_y - (Y + HEIGHT))) -le 40 ] && [ $((click_y - (Y + HEIGHT))) -ge -2 ] ||
  fail "the helper is not next to the click (its bottom at $((Y + HEIGHT)), the click at $click_y)"
[ "$X" -le "$click_x" ] && [ $((X + WIDTH)) -ge "$click_x" ] || [ $((X + WIDTH)) -eq 1024 ] ||
  fail "the helper is not over the click horizontally"
menu_click "MIDI Helper"
sleep 0.5
[ -z "$(xdotool search --onlyvisible --name '^MIDI Helper$' 2>/dev/null)" ] || fail "the helper did not close"

shoot_tooltip sni-tooltip

# Connected: the icon changes, the item stays Active, the tooltip says so.
waiting_sum=$pixmap_sum
oscsend localhost 9003 /travonel/init/network s 127.0.0.1 || fail "oscsend failed"
# The controller keeps checking in while the connected state is looked at.
(while true; do
  oscsend localhost 9003 /travonel/check/network
  sleep 0.5
done) &
checker_pid=$!
pids+=($checker_pid)
sleep 3
expect_active_with_status "connected" "STATUS: Connected!"
[ "$pixmap_sum" != "$waiting_sum" ] || fail "the icon did not change when the controller connected"
shoot_icon sni-icon-connected
open_panel_menu sni-menu-connected
shoot_tooltip sni-tooltip-connected
grep -q "Connected!" <<<"$(item_get ToolTip)" || fail "the connection was lost while it was looked at"
kill "$checker_pid"
wait "$checker_pid" 2>/dev/null
quit_from_panel_menu "$log"

### The panel is there from the start, and another program holds the controller's port.
XDG_RUNTIME_DIR=$HOME/run-holder "$program" --headless >"$out/sni-holder.log" 2>&1 &
holder_pid=$!
pids+=($holder_pid)
for _ in $(seq 150); do grep -q ':232B ' /proc/net/udp && break; sleep 0.1; done
log=$out/sni-program-problem.log
start_program "$log"
find_item
grep -q "no system tray" "$log" && fail "the window was shown although the panel was there"
expect_active_with_status "port taken" "Not listening: UDP port 9003"
shoot_icon sni-icon-problem
menu_layout >"$out/sni-menu-problem.txt"
# Under the status and the MIDI line, enabled like them (the copy holding the port also holds
# the JACK client's name, whose line may come first).
sed -n 3,4p "$out/sni-menu-problem.txt" | grep -q "|enabled|Not listening: UDP port 9003" ||
  fail "the problem line is not among the entries under the MIDI line, enabled: $(sed -n 3,4p "$out/sni-menu-problem.txt")"
grep -q '|disabled|' "$out/sni-menu-problem.txt" && fail "a line is exported disabled"
open_panel_menu sni-menu-problem
shoot_tooltip sni-tooltip-problem
quit_from_panel_menu "$log"
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null

### An XEmbed tray (trayer, no StatusNotifierItem host) that comes after the program.
kill "$panel_pid"
wait "$panel_pid" 2>/dev/null
for _ in $(seq 50); do watcher_get IsStatusNotifierHostRegistered | grep -q true || break; sleep 0.1; done
log=$out/sni-program-xembed.log
start_program "$log"
for _ in $(seq 100); do grep -q "no system tray" "$log" && break; sleep 0.1; done
grep -q "no system tray" "$log" || { cat "$log"; fail "no window without a tray"; }
trayer --edge top --align right --widthtype request --height 28 --SetDockType true >"$out/sni-trayer.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "a system tray appeared" "$log" && break; sleep 0.1; done
grep -q "a system tray appeared" "$log" || fail "the program did not move to the XEmbed tray"
embedded=""
for _ in $(seq 50); do
  for candidate in $(xdotool search --class trayer 2>/dev/null); do
    xwininfo -tree -id "$candidate" 2>/dev/null | grep -qi vantora && embedded=$candidate
  done
  [ -n "$embedded" ] && break
  sleep 0.1
done
[ -n "$embedded" ] || fail "the icon is not embedded in the XEmbed tray"
sleep 0.5
[ -z "$(xdotool search --onlyvisible --name '^Vantora Desktop$' 2>/dev/null)" ] || fail "the window stayed after the move"
echo "late XEmbed tray: the icon is embedded in trayer's window $embedded"
kill -TERM "$program_pid"
wait "$program_pid" || fail "the program did not end cleanly on SIGTERM"

# The three states side by side, for the user guide.
for state in icon icon-connected icon-problem; do
  convert "$out/sni-$state.png" -crop "28x28+$((cx - 14))+${panel_y}" +repage "$out/sni-part-$state.png"
done
convert "$out/sni-part-icon.png" "$out/sni-part-icon-connected.png" "$out/sni-part-icon-problem.png" \
  -bordercolor '#2b2d31' -border 4 +append -scale 300% "$out/sni-icons-crop.png"
rm -f "$out"/sni-part-*.png
echo "PASS: screenshots in $out"
