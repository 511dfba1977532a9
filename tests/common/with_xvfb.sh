#!/usr/bin/env bash
# Runs a command under an X server of its own, for tests that create windows. Under Wine (a
# WINEPREFIX is set) the command also gets a prefix of its own, made with that display: the Wine
# processes of one prefix share one desktop process, bound to the display it was started with.
# Usage: with_xvfb.sh <command> [args...]. Exit 77 (skipped) when Xvfb is not installed.
set -u
command -v Xvfb >/dev/null 2>&1 || { echo "with_xvfb: Xvfb is not installed"; exit 77; }
work=$(mktemp -d)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
finish() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "with_xvfb: Xvfb did not start"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
if [ -n "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/prefix"
  # Wine's background processes get no output of the test's: they would hold its pipe open.
  wineboot -i </dev/null >/dev/null 2>&1 || { echo "with_xvfb: wineboot failed"; exit 1; }
fi
"$@"
