#!/usr/bin/env bash
# End-to-end run of the Brivon program under Xvfb, twice: on a bare X server with a tray host
# (trayer), then on a desktop with a window manager and a panel with a tray (openbox and tint2).
# Each time: only the tray icon shows after start; a second launch shows the running instance's
# main window and exits 0; a left click on the tray icon shows the flyout at the bottom-right of
# the work area, a second click hides it; on the desktop, closing the main window hides it;
# "Quit" from the tray menu ends the program with status 0; and GTK, GDK and GLib report no
# critical or warning on the program's error output. Last, a session manager's SIGTERM ends the
# program as a quit does, with status 0. With --measure it instead reports the time from process
# start to the end of the set-up hook, with the start-up restore off and on.
# Usage: run_e2e.sh <brivon executable> [--measure]. Exit 77 (skipped) without Xvfb, trayer,
# xdotool, xprop, openbox or tint2.
set -uo pipefail
app=$(realpath "$1")
mode=${2:-}

. "$(dirname "${BASH_SOURCE[0]}")/../common/e2e_harness.sh"
require_tools Xvfb trayer xdotool xprop openbox tint2

# Polls until a window titled exactly $1 is visible (want=1) or not (want=0), within $2 s.
wait_window() {
  local title=$1 want=$2 limit=$3 waited=0 found
  while :; do
    # The tray icon's own window carries the product name too; it is the small one.
    found=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | while read -r w; do
      eval "$(xdotool getwindowgeometry --shell "$w")"; ((WIDTH > 64 || HEIGHT > 64)) && echo "$w"; done | head -n1)
    if [ "$want" = 1 ] && [ -n "$found" ]; then echo "$found"; return 0; fi
    if [ "$want" = 0 ] && [ -z "$found" ]; then return 0; fi
    ((waited >= limit * 10)) && fail "window '$title' visible=$want not reached within ${limit} s"
    sleep 0.1
    waited=$((waited + 1))
  done
}

mkdir -p "$work/run" "$work/config" "$work/data" "$work/cache" "$work/state"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

start_xvfb
if command -v dbus-daemon >/dev/null 2>&1; then
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) && {
    export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
    pids+=("$(echo "$bus" | sed -n 2p)")
  }
fi
# At the top edge: without a window manager nothing reserves the panel's space, so a flyout at the
# bottom-right corner would cover a tray at the bottom.
trayer --edge top --align right --widthtype request --height 32 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
pids+=("$trayer_pid")

settings="$work/data/com.kelpwork.brivon/settings.json"

start_app() {
  "$app" >"$work/app.log" 2>"$work/app.err" &
  app_pid=$!
  pids+=("$app_pid")
}

stop_app() {
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
}

# Milliseconds from the launch to the hook's first line, and to the hand-over of a second launch
# being served: the main loop serves it only once the set-up hook has returned, so that figure is
# the end of the hook plus one loop turn and the second process's start.
measure_once() {
  local started first served
  started=$(date +%s%N)
  start_app
  wait_for "Brivon starting; settings path" 60
  first=$(date +%s%N)
  "$app" >/dev/null 2>&1 &
  wait_for "another Brivon launch requested" 60
  served=$(date +%s%N)
  stop_app
  echo "$(((first - started) / 1000000))/$(((served - started) / 1000000))"
}

if [ "$mode" = "--measure" ]; then
  runs=${BRIVON_MEASURE_RUNS:-5}
  off=() on=()
  for _ in $(seq "$runs"); do off+=("$(measure_once)"); done
  # Restore on: the enumeration of the simulated displays runs inside the hook.
  mkdir -p "$(dirname "$settings")"
  echo '{"restore_on_startup":true}' >"$settings"
  for _ in $(seq "$runs"); do on+=("$(measure_once)"); done
  grep -q "restoring saved brightness" "$work/app.log" || fail "the restore did not run"
  echo "times in ms as <first hook line>/<hook done, second launch served>"
  echo "restore off: ${off[*]}"
  echo "restore on: ${on[*]}"
  exit 0
fi

# Fails on any critical or warning that GTK, GDK or GLib wrote to the program's error output.
expect_quiet() {
  local complaints
  complaints=$(grep -E '(Gtk|Gdk|GLib|GLib-GObject)-(CRITICAL|WARNING)' "$work/app.err")
  [ -z "$complaints" ] || fail "GTK or GLib complained ($1): $complaints"
}

# The work area as "x y width height": the window manager's, else (no window manager) the screen.
work_area() {
  local area
  area=$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/^_NET_WORKAREA(CARDINAL) = //p' | tr -d ,)
  if [ -n "$area" ]; then
    echo "$area" | cut -d' ' -f1-4
  else
    eval "$(xdotool getdisplaygeometry --shell)"
    echo "0 0 $WIDTH $HEIGHT"
  fi
}

# One run of the program on the desktop $1 ("bare" or "openbox").
run_session() {
  local desktop=$1 tray="" status
  start_app
  wait_for "Brivon starting; settings path: $settings" 30
  for _ in $(seq 300); do
    tray=$(xdotool search --onlyvisible --class "com.kelpwork.brivon" 2>/dev/null | while read -r w; do
      eval "$(xdotool getwindowgeometry --shell "$w")"; ((WIDTH <= 64 && HEIGHT <= 64)) && echo "$w"; done | head -n1)
    [ -n "$tray" ] && break
    sleep 0.1
  done
  [ -n "$tray" ] || fail "the tray icon did not appear in the tray ($desktop)"
  # Only the tray icon is visible after start-up.
  wait_window "Brivon" 0 5
  wait_window "Brivon Controls" 0 5

  # A second launch hands over and ends with status 0; the running instance shows its main window.
  "$app" >"$work/second.log" 2>&1
  status=$?
  ((status == 0)) || fail "second launch ended with status $status ($desktop)"
  wait_for "another Brivon launch requested; showing the existing instance" 10
  local main
  main=$(wait_window "Brivon" 1 10)
  echo "ok ($desktop): second launch (status 0, main window shown)"

  if [ "$desktop" = openbox ]; then
    # Closing the main window (the window manager's Alt+F4) hides it.
    xdotool windowactivate "$main" 2>/dev/null
    for _ in $(seq 50); do [ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ] && break; sleep 0.1; done
    xdotool key --clearmodifiers alt+F4
    wait_window "Brivon" 0 10
    echo "ok ($desktop): closing the main window hid it"
  fi

  # Left click: the flyout goes to the bottom-right corner of the work area, 5 pixels in.
  xdotool mousemove --window "$tray" 5 5 click 1
  local flyout fx fy fw fh ax ay aw ah
  flyout=$(wait_window "Brivon Controls" 1 10)
  eval "$(xdotool getwindowgeometry --shell "$flyout")"
  fx=$X fy=$Y fw=$WIDTH fh=$HEIGHT
  read -r ax ay aw ah < <(work_area)
  local expected_x=$((ax + aw - fw - 5)) expected_y=$((ay + ah - fh - 5))
  if ((fx != expected_x || fy != expected_y)); then
    fail "flyout at $fx,$fy (size ${fw}x$fh), expected $expected_x,$expected_y in the work area $ax,$ay ${aw}x$ah ($desktop)"
  fi
  echo "ok ($desktop): flyout shown at $fx,$fy (size ${fw}x$fh in the work area $ax,$ay ${aw}x$ah)"

  # A second left click hides it.
  sleep 0.5
  xdotool mousemove --window "$tray" 5 5 click 1
  wait_window "Brivon Controls" 0 10
  echo "ok ($desktop): second click hid the flyout"

  # "Quit" from the tray menu (right click; the second item).
  xdotool mousemove --window "$tray" 5 5 click 3
  sleep 0.7
  xdotool key Down Down Return
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "the program is still running after Quit ($desktop)"
  wait "$app_pid"
  status=$?
  ((status == 0)) || fail "the program ended with status $status after Quit ($desktop)"
  grep -qF "Brivon quitting from tray menu" "$work/app.log" || fail "no quit log line ($desktop)"
  expect_quiet "$desktop"
  echo "ok ($desktop): Quit ended the program with status 0, and GTK and GLib stayed quiet"
}

run_session bare

# The same on a desktop: a window manager, and a panel at the bottom whose tray takes the icon and
# whose space the work area leaves out.
kill "$trayer_pid"
wait "$trayer_pid" 2>/dev/null
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
cat >"$work/tint2rc" <<'TINT2'
panel_items = S
panel_size = 100% 30
panel_position = bottom center horizontal
strut_policy = follow_size
systray_padding = 0 4 2
systray_icon_size = 24
TINT2
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
tint2 -c "$work/tint2rc" >"$work/tint2.log" 2>&1 &
pids+=($!)
# The panel is up when the window manager leaves its strip out of the work area.
eval "$(xdotool getdisplaygeometry --shell)"
for _ in $(seq 100); do
  read -r _ _ _ area_height < <(work_area)
  ((area_height < HEIGHT)) && break
  sleep 0.1
done
((area_height < HEIGHT)) || fail "the panel did not reserve its strip of the screen"
run_session openbox

# The session's end: a session manager ends the program with SIGTERM.
start_app
wait_for "Brivon starting; settings path" 30
kill -TERM "$app_pid"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program is still running after SIGTERM"
wait "$app_pid"
status=$?
((status == 0)) || fail "the program ended with status $status after SIGTERM"
grep -qF "Brivon ending with the user session" "$work/app.log" || fail "no session-end log line"
echo "ok: SIGTERM ended the program as a quit does, with status 0"
