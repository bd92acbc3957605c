# What the display checks share, sourced by each of them: a virtual screen, a tray host and
# a private JACK server, each started in the background and added to the caller's pids array
# (stop_background, set as the EXIT trap, stops them all); the program's home; finding the tray
# icon, opening and shooting its menu, waiting for windows and for the program to quit.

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

# make_home: a throw-away home with the address file (no interface of a private network namespace
# gives an address) and a runtime folder of its own (a user's running copy must not hold this one's
# lock). Sets home and exports XDG_RUNTIME_DIR.
make_home() {
  home=$(mktemp -d)
  mkdir -p "$home/Documents/Vantora Studio"
  printf '192.168.1.20' >"$home/Documents/Vantora Studio/ip.txt"
  export XDG_RUNTIME_DIR="$home/run"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
}

# start_tray_program LOG: the program under test ($program) in the background, with $home.
start_tray_program() {
  HOME=$home QT_QPA_PLATFORM=xcb "$program" >"$1" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
}

# window_geometry WIN: sets gx, gy (absolute upper-left), gw, gh.
window_geometry() {
  local g
  g=$(xwininfo -id "$1")
  gx=$(sed -n 's/.*Absolute upper-left X: *\([0-9-]*\).*/\1/p' <<<"$g")
  gy=$(sed -n 's/.*Absolute upper-left Y: *\([0-9-]*\).*/\1/p' <<<"$g")
  gw=$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$g")
  gh=$(sed -n 's/.*Height: *\([0-9]*\).*/\1/p' <<<"$g")
}

# wait_for_window TITLE_REGEX [TENTHS]: prints the id of a shown window with that title, waiting up
# to TENTHS tenths of a second (default 50); prints nothing when none came.
wait_for_window() {
  local id=""
  for _ in $(seq "${2:-50}"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

# find_tray_icon LOG: sets icon_win, tray_win and the icon's x, y, w, h, cx, cy once the program's
# icon sits in the tray; LOG is shown when the program ends instead.
find_tray_icon() {
  tray_win=""
  icon_win=""
  for _ in $(seq 300); do
    for candidate in $(xdotool search --class trayer 2>/dev/null); do
      icon_win=$(xwininfo -tree -id "$candidate" 2>/dev/null | grep -i 'vantora' | grep -o '0x[0-9a-f]*' | head -n1)
      if [ -n "$icon_win" ]; then tray_win=$candidate; break; fi
    done
    [ -n "$icon_win" ] && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$1"; fail "the program ended at start"; }
    sleep 0.1
  done
  xwininfo -root -tree >"$out/tree.txt" 2>&1
  [ -n "$icon_win" ] || { cat "$out/tree.txt"; fail "no window of vantora-desktop embedded in the tray"; }
  sleep 1 # let the icon paint
  window_geometry "$icon_win"
  x=$gx y=$gy w=$gw h=$gh
  cx=$((x + w / 2))
  cy=$((y + h / 2))
  echo "tray icon window $icon_win (in trayer window $tray_win) at ${x},${y} size ${w}x${h}"
  [ "$w" -ge 8 ] && [ "$h" -ge 8 ] || fail "tray icon window is too small (${w}x${h})"
}

# open_menu: a left click on the icon opens the menu; sets menu_win.
open_menu() {
  xdotool mousemove "$cx" "$cy" click 1
  menu_win=""
  for _ in $(seq 150); do
    menu_win=$(xdotool search --onlyvisible --class 'vantora' 2>/dev/null | while read -r id; do
      [ "$id" != "$((icon_win))" ] && echo "$id"; done | head -n1)
    [ -n "$menu_win" ] && break
    sleep 0.1
  done
  if [ -z "$menu_win" ]; then
    import -window root "$out/menu-failure.png"
    fail "the menu did not open"
  fi
  sleep 0.5
}

# shoot_menu NAME: saves the screen as NAME.png, and beside it NAME-crop.png, the part with the
# icon and the open menu (the user guide's).
shoot_menu() {
  import -window root "$out/$1.png" || fail "screenshot failed"
  local left
  window_geometry "$menu_win"
  echo "menu window: ${gx},${gy} ${gw}x${gh}"
  left=$((gx < x ? gx : x))
  left=$((left > 16 ? left - 16 : 0))
  convert "$out/$1.png" -crop "$((1024 - left))x$((gy + gh + 16))+${left}+0" +repage "$out/$1-crop.png"
}

# wait_program_quit LOG: the program ends within 20 s, with status 0 (else LOG is shown).
wait_program_quit() {
  for _ in $(seq 200); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$program_pid" 2>/dev/null && fail "Quit did not end the program"
  wait "$program_pid"
  local code=$?
  [ "$code" -eq 0 ] || { cat "$1"; fail "the program ended with code $code"; }
}
