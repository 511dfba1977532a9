#!/usr/bin/env bash
# End-to-end run of the GTK window framework: starts its own X server (a free display, chosen by
# Xvfb itself), a tray host and a session bus, runs the test program, kills its web process and
# sees both pages come back, clicks its tray icon, makes second launches and saves screenshots
# of both windows; a critical or warning of GTK, GDK or GLib on the program's error output fails it.
# Usage: run_e2e.sh <e2e program> <screenshot folder>. Exit 77 (skipped) only without Xvfb.
set -uo pipefail
app=$(realpath "$1")
shots=$2

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed; skipping the end-to-end test"
  exit 77
fi

. "$(dirname "${BASH_SOURCE[0]}")/../../common/e2e_harness.sh"

expect_line() {
  grep -qF -- "$1" "$work/app.log" || fail "expected output: $1"
}

mkdir -p "$work/run" "$work/config" "$work/data" "$work/cache" "$work/elsewhere" "$shots"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
# The sanitizer build's leak report would turn GTK's process-lifetime allocations into a failure.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
identifier="com.kelpwork.brivon.e2e.$$"
export BRIVON_E2E_IDENTIFIER="$identifier"

start_xvfb

if command -v dbus-daemon >/dev/null 2>&1; then
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) && {
    export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
    pids+=("$(echo "$bus" | sed -n 2p)")
  }
fi
have_tray=0
if command -v trayer >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1; then
  trayer --edge bottom --align right --widthtype request --height 32 >"$work/trayer.log" 2>&1 &
  pids+=($!)
  have_tray=1
fi

"$app" >"$work/app.log" 2>"$work/app.err" &
app_pid=$!
pids+=("$app_pid")

# The web processes among the program's descendants.
web_processes() {
  local queue=("$app_pid") pid child
  while ((${#queue[@]})); do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    for child in $(pgrep -P "$pid"); do
      queue+=("$child")
      [[ "$(cat "/proc/$child/comm" 2>/dev/null)" == WebKitWebProces* ]] && echo "$child"
    done
  done
}

# Each load of both pages: both loaded from the served assets, checked the bridge from the
# inside, and one event from the native side reached both.
check_round() {
  local round=$1 label page line
  for label in main flyout; do
    for _ in $(seq 6000); do
      [ "$(grep -c "^REPORT $label ready" "$work/app.log")" -ge "$round" ] && break
      kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for the $label page"
      sleep 0.01
    done
    line=$(grep "^REPORT $label ready" "$work/app.log" | sed -n "${round}p")
    [ -n "$line" ] || fail "the $label page did not report ready (load $round)"
    page=index.html
    [ "$label" = flyout ] && page=flyout.html
    for fact in '"echo":true' '"version":"0.2.1"' '"refused":"Command window:show not allowed by ACL"' \
        '"failed":"it failed"' '"unanswered":"command was not answered"' '"visible":false' \
        '"background":"rgb(24, 32, 48)"' '"image":1' '"missing":"refused"' \
        "\"href\":\"brivon://localhost/$page\"" '"escaped":false'; do
      [[ "$line" == *"$fact"* ]] || fail "$label page (load $round): expected $fact in $line"
    done
  done
  wait_for "^EVENT REACHED BOTH $round\$" 30
  expect_line "REPORT main pong {\"n\":$round,\"text\":\"to every page\"}"
  expect_line "REPORT flyout pong {\"n\":$round,\"text\":\"to every page\"}"
  # Both windows' pages live in one web process.
  local processes
  processes=$(web_processes | wc -l)
  [ "$processes" -eq 1 ] || fail "expected one web process for both pages, found $processes (load $round)"
}

check_round 1
# When the shared web process dies, both pages come back, in one new web process.
victim=$(web_processes)
kill -KILL "$victim"
check_round 2
grep -q "the web process of window main ended; loading its page again" "$work/app.err" ||
  fail "no line about the main page's web process ending"
grep -q "the web process of window flyout ended; loading its page again" "$work/app.err" ||
  fail "no line about the flyout page's web process ending"
[ "$(web_processes)" != "$victim" ] || fail "the killed web process is still there"
# Ending again soon after: the pages still come back, but only after a pause, so that a page that
# takes its process down as it loads cannot keep the machine busy restarting it.
killed=$(date +%s%N)
kill -KILL "$(web_processes)"
check_round 3
paused=$((($(date +%s%N) - killed) / 1000000))
((paused >= 4000)) || fail "the pages were loaded again after ${paused} ms, without the pause"

if ((have_tray)); then
  tray=""
  for _ in $(seq 200); do
    tray=$(xdotool search --onlyvisible --class "$identifier" 2>/dev/null | head -n1)
    [ -n "$tray" ] && break
    sleep 0.1
  done
  [ -n "$tray" ] || fail "the tray icon did not appear in the tray"
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  rect="rect=$X,$Y,$WIDTH,$HEIGHT"
  xdotool mousemove --window "$tray" 5 5 click 1
  wait_for "^TRAY kind=0 button=0 state=0 " 10
  expect_line "TRAY kind=0 button=0 state=1 $rect"
  expect_line "TRAY kind=0 button=0 state=0 $rect"
  xdotool click --repeat 2 --delay 60 1
  wait_for "^TRAY kind=1 button=0 " 10
  # The menu opens on a right press (and takes the release); its first item is "show".
  xdotool click 3
  wait_for "^TRAY kind=0 button=1 state=1 " 10
  sleep 0.5
  xdotool key Down Return
  wait_for "^MENU show" 10
else
  echo "note: trayer or xdotool is missing; the tray icon was not clicked"
fi

# A second launch hands its arguments and working folder over and ends with status 0.
(cd "$work/elsewhere" && "$app" --show "two words") >"$work/second.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the second launch ended with status $status: $(cat "$work/second.log")"
wait_for "^SECOND LAUNCH .*\"--show\",\"two words\"\\] $work/elsewhere$" 10
wait_for "^WINDOWS SHOWN" 20
expect_line "VISIBLE main=true flyout=true"
expect_line "FLYOUT SIZE 360 225"

if command -v import >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1; then
  sleep 1
  for pair in "main:E2E Main" "flyout:E2E Flyout"; do
    label=${pair%%:*}
    name=${pair#*:}
    id=$(xdotool search --onlyvisible --name "^$name\$" | head -n1)
    [ -n "$id" ] || fail "no visible window named $name"
    import -window "$id" "$shots/framework-$label.png" || fail "could not take the screenshot of $label"
  done
  import -window root "$shots/framework-screen.png" || true
  echo "screenshots in $shots"
else
  echo "note: ImageMagick's import is missing; no screenshots"
fi

"$app" --quit >>"$work/second.log" 2>&1 || fail "the quitting launch did not end with status 0"
wait "$app_pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status after --quit"
grep -q '^QUITTING$' "$work/app.log" || fail "the output written before the exit was not flushed"
! grep -q '^STATIC DESTRUCTORS RAN$' "$work/app.log" || fail "static destructors ran at exit with a thread still running"
complaints=$(grep -E '(Gtk|Gdk|GLib|GLib-GObject)-(CRITICAL|WARNING)' "$work/app.err")
[ -z "$complaints" ] || fail "GTK or GLib complained: $complaints"
echo "PASS: pages, bridge, events, one web process and its recovery, tray, second launch and exit, no GTK or GLib complaint"
