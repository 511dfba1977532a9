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
