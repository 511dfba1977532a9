# Shared by the end-to-end scripts (sourced, not run): a scratch folder and the background
# processes to stop on exit, failure with the program's output, and polling of that output.
# The sourcing script keeps the program's pid in app_pid and its output in $work/app.log and
# $work/app.err.
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- program output"; cat "$work/app.log" 2>/dev/null
  echo "--- program errors"; tail -n 40 "$work/app.err" 2>/dev/null
  exit 1
}

# Polls until the program's output has a line matching $1, within $2 s.
wait_for() {
  local pattern=$1 limit=$2 waited=0
  until grep -qE -- "$pattern" "$work/app.log" 2>/dev/null; do
    ((waited >= limit * 100)) && fail "no line matching '$pattern' within ${limit} s"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for '$pattern'"
    sleep 0.01
    waited=$((waited + 1))
  done
}

# Exits 77 (skipped) unless every named tool is installed.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed; skipping"; exit 77; }
  done
}

# Starts an X server of the run's own (stopped on exit) and points DISPLAY at it.
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
  export DISPLAY=":$(head -n1 "$work/display")"
}
