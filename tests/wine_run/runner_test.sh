#!/usr/bin/env bash
# The Wine runner's contract, on the probe program:
# - a passed case whose process does not exit is ended, counted as passed,
#   and said so on one line (in the log too);
# - a failed case whose process does not exit still fails;
# - a case that exits by itself is not touched;
# - a case that leaves a process holding its output is not waited for, and
#   that is said on one line;
# - a case that hangs inside the test is not ended by the runner (ctest's
#   timeout fails it), and the Wine process dies with the runner.
# Usage: runner_test.sh WINE_RUN PROBE_EXE
set -uo pipefail
runner="$1"; probe="$2"
# The log, the output and the threads' states the runner writes beside the
# log, all in one scratch folder of this test's own.
scratch="$(mktemp -d)" || exit 1
log="$scratch/wine-run.log"; out="$scratch/out"
trap '"$(dirname "$runner")/../scripts/remove-scratch" "$scratch"' EXIT
export WINE_RUN_LOG="$log"
bad=0
fail() { echo "FAILED: $*"; bad=1; }

# case FILTER HANG_AT_EXIT EXPECTED_EXIT EXPECTED_LOG_LINES
check() {
  : >"$log"
  if [ "$2" = 1 ]; then
    PROBE_HANG_AT_EXIT=1 "$runner" "$probe" --gtest_filter="$1" >"$out" 2>&1
  else
    env -u PROBE_HANG_AT_EXIT "$runner" "$probe" --gtest_filter="$1" >"$out" 2>&1
  fi
  local rc=$? lines
  lines=$(wc -l <"$log")
  [ "$rc" = "$3" ] || { fail "$1 (hang at exit $2): exit $rc, expected $3"; cat "$out"; }
  [ "$lines" = "$4" ] || fail "$1 (hang at exit $2): $lines lines in the log, expected $4"
  [ "$4" = 0 ] || grep -q "^wine-run: .*ending it" "$out" || fail "$1: no line on stderr"
  echo "$1, hang at exit $2: exit $rc, log: $(cat "$log")"
}
check Probe.Passes 1 0 1
grep -q "passed by its report (1 tests)" "$log" || fail "the line does not say the report passed"
check Probe.Fails 1 1 1
check Probe.Passes 0 0 0
check Probe.Fails 0 1 0

# A process left holding the output: the runner returns without waiting
# for it and names it.
: >"$log"
begin=$SECONDS
"$runner" "$probe" --gtest_filter=Probe.LeavesAProcessHoldingItsOutput >"$out" 2>&1
rc=$?
took=$((SECONDS - begin))
[ "$rc" = 0 ] || fail "a process left holding the output: exit $rc, expected 0"
[ "$took" -lt 15 ] || fail "a process left holding the output: the runner waited $took s for it"
grep -q "still holds its output" "$log" || fail "a process left holding the output: no line in the log"
echo "a process left holding the output: exit $rc after $took s, log: $(cat "$log")"
# The sleeping copy only (the holders include the prefix's wineserver).
for pid in $(grep -o 'Probe\.Sleeps (pid [0-9]*)' "$log" | grep -o '[0-9]*)' | tr -d ')'); do kill "$pid"; done

# A hang inside the test: the runner waits (timeout ends it), and its Wine
# process goes with it.
: >"$log"
timeout 10 "$runner" "$probe" --gtest_filter=Probe.HangsInside >"$out" 2>&1 &
runner_pid=$!
sleep 2
wine_pid="$(pgrep -P "$runner_pid" | head -n1)"
[ -n "$wine_pid" ] || fail "no Wine process under the runner"
wait "$runner_pid"; rc=$?
[ "$rc" = 124 ] || fail "a hang inside the test: exit $rc, expected the timeout's 124"
[ ! -s "$log" ] || fail "the runner stepped in on a hang inside the test: $(cat "$log")"
for _ in $(seq 50); do kill -0 "$wine_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$wine_pid" 2>/dev/null && { fail "the Wine process outlived its runner"; kill -9 "$wine_pid"; }
echo "a hang inside the test: exit $rc, Wine process gone"
exit "$bad"
