#!/usr/bin/env bash
# End-to-end runs of the Windows build under Wine and Xvfb, with a tray host (trayer) that Wine
# docks its notification-area icons into, and xdotool:
#   1. the whole program on the fake engine starts, shows its icon in the tray, serves a second
#      launch (status 0, its main window shown) and quits from the tray menu with status 0;
#   2. brivon.exe on a machine without the WebView2 Runtime shows a message box saying so (closed
#      here with Enter), logs and prints the text, and ends with status 101; the WebView2 policy
#      set for it by its AppUserModelID is followed and logged on the way.
# With --measure it reports start-to-tray times and the memory of the running program instead.
# Usage: run_e2e.sh <wine> <brivon.exe> <e2e_app.exe> <memory_probe.exe> [--measure]
# Exit 77 (skipped) without Xvfb, trayer or xdotool.
set -uo pipefail
wine=$1
brivon=$(realpath "$2")
fake_app=$(realpath "$3")
probe=$(realpath "$4")
mode=${5:-}

. "$(dirname "${BASH_SOURCE[0]}")/../common/e2e_harness.sh"
require_tools Xvfb trayer xdotool

# A prefix of the run's own, so that no runtime, settings or running instance is left from before.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
wineserver="$(dirname "$(realpath "$(command -v "$wine")")")/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Until the first boot has finished in the background, the desktop may not take windows.
"$wineserver" -w 2>/dev/null
# The prefix's processes end before the scratch folder goes.
trap '"$wineserver" -k 2>/dev/null; cleanup' EXIT

start_xvfb
trayer --edge top --align right --widthtype request --height 32 >"$work/trayer.log" 2>&1 &
pids+=($!)

# Wine's icons in the tray are small windows of its explorer process, docked into trayer.
tray_icon() {
  xdotool search --class "explorer.exe" 2>/dev/null | while read -r w; do
    WIDTH=0 HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    ((WIDTH >= 16 && WIDTH <= 64 && HEIGHT >= 16 && HEIGHT <= 64)) && echo "$w"
  done | head -n1
}

# Polls until a window titled exactly $1 is visible and larger than an icon, within $2 s.
wait_visible() {
  local title=$1 limit=$2 waited=0 found
  while :; do
    found=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | while read -r w; do
      WIDTH=0 HEIGHT=0; eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
      ((WIDTH > 64 && HEIGHT > 64)) && echo "$w"; done | head -n1)
    [ -n "$found" ] && { echo "$found"; return 0; }
    ((waited >= limit * 10)) && fail "window '$title' not shown within ${limit} s"
    sleep 0.1
    waited=$((waited + 1))
  done
}

start_app() {
  "$wine" "$fake_app" >"$work/app.log" 2>"$work/app.err" &
  app_pid=$!
  pids+=("$app_pid")
}

# Milliseconds from the launch to the icon in the tray, into $elapsed.
start_to_tray() {
  local started waited=0
  started=$(date +%s%N)
  start_app
  until [ -n "$(tray_icon)" ]; do
    ((waited >= 600)) && fail "the tray icon did not appear"
    sleep 0.05
    waited=$((waited + 1))
  done
  elapsed=$((($(date +%s%N) - started) / 1000000))
}

stop_app() {
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
}

if [ "$mode" = "--measure" ]; then
  # One Wine session for every run: each time is the program's own start, not Wine's.
  "$wineserver" -p
  times=()
  for _ in $(seq "${BRIVON_MEASURE_RUNS:-5}"); do
    start_to_tray
    times+=("$elapsed")
    sleep 2
    memory=$("$wine" "$probe" brivon_webview2_e2e_app.exe 2>/dev/null | tr -d '\r')
    # Wine does not count private bytes for another process: the host's view of the same process.
    if [ -r "/proc/$app_pid/smaps_rollup" ]; then
      memory+="; host process: $(awk '/^Rss:/ {rss=$2} /^Private_Clean:/ {pc=$2} /^Private_Dirty:/ {pd=$2}
        END {printf "resident %.1f MiB, private %.1f MiB", rss/1024, (pc+pd)/1024}' "/proc/$app_pid/smaps_rollup")"
    fi
    stop_app
    # The next run's icon must be its own, not one left behind by this run.
    for _ in $(seq 100); do [ -z "$(tray_icon)" ] && break; sleep 0.1; done
    [ -z "$(tray_icon)" ] || fail "the tray icon stayed after the program ended"
  done
  echo "start to tray (ms): ${times[*]}"
  echo "memory 2 s after the tray icon (last run): $memory"
  exit 0
fi

# --- 1. the whole program on the fake engine ---------------------------------------------------
start_app
wait_for "Brivon starting; settings path" 60
tray=""
for _ in $(seq 300); do
  tray=$(tray_icon)
  [ -n "$tray" ] && break
  sleep 0.1
done
[ -n "$tray" ] || fail "the tray icon did not appear in the tray"
echo "ok: tray icon shown"

"$wine" "$fake_app" >"$work/second.log" 2>&1
status=$?
((status == 0)) || fail "second launch ended with status $status"
wait_for "another Brivon launch requested; showing the existing instance" 10
wait_visible "Brivon" 10 >/dev/null
echo "ok: second launch (status 0, main window shown)"

# "Quit" from the tray menu (right click; the second item), once the shown window has settled.
# The icon is looked up again: Wine may dock it anew while its explorer starts up.
sleep 3
tray=$(tray_icon)
before=$(xdotool search --onlyvisible --name '' 2>/dev/null | sort)
xdotool mousemove --window "$tray" 5 5 click 3
menu=""
for _ in $(seq 50); do
  menu=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '' 2>/dev/null | sort) | head -n1)
  [ -n "$menu" ] && break
  sleep 0.1
done
[ -n "$menu" ] || fail "the tray menu did not open (tray icon window $tray)"
# The keys go to the menu even when the shown window (or none) has the X focus.
xdotool windowfocus "$menu" 2>/dev/null
sleep 0.3
xdotool key Down Down Return
wait_for "Brivon quitting from tray menu" 10
for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program is still running after Quit"
wait "$app_pid"
status=$?
((status == 0)) || fail "the program ended with status $status after Quit"
echo "ok: quit from the tray menu (status 0)"

# --- 2. brivon.exe without a runtime -----------------------------------------------------------
# An administrator's policy for Brivon by its AppUserModelID beside one for every program: the
# first is followed, and the log says so.
policy='HKCU\Software\Policies\Microsoft\Edge\WebView2\AdditionalBrowserArguments'
"$wine" reg add "$policy" /v com.kelpwork.brivon /t REG_SZ /d --lang=de /f >/dev/null 2>&1 || fail "reg add failed"
"$wine" reg add "$policy" /v '*' /t REG_SZ /d --lang=fr /f >/dev/null 2>&1 || fail "reg add failed"
"$wine" "$brivon" >"$work/brivon.log" 2>"$work/brivon.err" &
brivon_pid=$!
pids+=("$brivon_pid")
box=""
for _ in $(seq 300); do
  box=$(xdotool search --onlyvisible --name '^Brivon$' 2>/dev/null | head -n1)
  [ -n "$box" ] && break
  kill -0 "$brivon_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$box" ] || { cat "$work/brivon.log" "$work/brivon.err"; fail "brivon.exe showed no message box"; }
xdotool windowfocus "$box" 2>/dev/null
sleep 0.3
xdotool key Return
for _ in $(seq 100); do kill -0 "$brivon_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$brivon_pid" 2>/dev/null && fail "brivon.exe is still running after its message box was closed"
wait "$brivon_pid"
status=$?
((status == 101)) || fail "brivon.exe without a runtime ended with status $status"
text="Brivon needs the Microsoft Edge WebView2 Runtime, which was not found on this computer. Download and install it from https://developer.microsoft.com/microsoft-edge/webview2/consumer/, then start Brivon again."
grep -qF "error while running Brivon: $text" "$work/brivon.err" || { cat "$work/brivon.err"; fail "no message on standard error"; }
grep -qF "[brivon::framework][ERROR] $text" "$work/brivon.log" || { cat "$work/brivon.log"; fail "the message was not logged"; }
log_file=$(find "$WINEPREFIX/drive_c/users" -path "*/com.kelpwork.brivon/logs/Brivon.log" | head -n1)
grep -qF "$text" "$log_file" 2>/dev/null || fail "the message is not in the log file"
followed="WebView2 additional browser arguments \"--lang=de\", set by the policy $policy (value \"com.kelpwork.brivon\")"
grep -qF "$followed" "$work/brivon.log" || { cat "$work/brivon.log"; fail "the policy for Brivon was not followed"; }
echo "ok: brivon.exe without a runtime (message box, logged, standard error, status 101; the policy followed)"
