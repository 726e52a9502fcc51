#!/usr/bin/env bash
# A run that is stopped leaves nothing of it running: a session started the
# way the scripts start their confined part (run_confined), holding a
# wineserver with the prefix's services and a Windows program, a private
# sound server and a loopback snmpd, is stopped
#   - with SIGKILL of the script that started it (scripts/main, soak, bench),
#   - with SIGKILL of the confinement itself (a confined ctest run by hand),
#   - with SIGINT of the script (a user's kill -INT, or Ctrl-C), which must
#     also end within a few seconds;
# and within a few seconds no process of it is left, found by a mark in the
# environment that all of them inherit (Wine's too: the wineserver and the
# prefix's services are started from the session's own processes).
#
# It needs a process-ID namespace of its own, which a confined process cannot
# make, so it runs outside a confined run only (scripts/test runs it before
# it confines itself); inside one it says so and exits 77.
# The sessions use a Wine prefix of the test's own (build/stopped-run), made
# (or brought up to date) and shut down cleanly before the first is killed:
# a wineserver killed outright loses whatever it has not yet saved of the
# registry, and a prefix whose first set-up was lost that way keeps its
# set-up mark but lacks the runtime's classes; no other test's prefix may
# be left so. The first run on a machine pays Wine's set-up of it.
# Usage: stopped_run_test.sh
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../scripts/lib.sh"
if confined; then
  echo "stopped_run_test: needs a process-ID namespace of its own; a confined run cannot make one"
  echo "  (scripts/test runs this test before it confines itself)"
  exit 77
fi
build=stopped-run
mkdir -p "$ROOT/build/tmp"
scratch="$(mktemp -d "$ROOT/build/tmp/stopped-run.XXXXXX")"
mark="STOPPED_RUN_MARK=$$.$RANDOM"

# marked: pid and command line of every process whose environment holds the
# mark (all of the session's, wherever they live).
marked() {
  python3 - "$mark" "$$" <<'PY'
import os, sys
mark, me = sys.argv[1].encode(), sys.argv[2]
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        with open("/proc/%s/environ" % pid, "rb") as f:
            if pid == me or mark not in f.read().split(b"\0"):
                continue
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            print(pid, f.read().replace(b"\0", b" ").decode(errors="replace")[:120])
    except OSError:
        pass  # gone, or not ours to read
PY
}
# Whatever a failed case left is ended here, by its pid.
clean_up() {
  clean_up_marked
  "$ROOT/scripts/remove-scratch" "$scratch"
}
trap clean_up EXIT

# The session: everything a run of the main job holds at once. It notes in
# ready when all of it runs, then waits.
session_body() {
  cat <<'BODY'
set -euo pipefail
source "$ROOT/scripts/lib.sh"
wine_prefix_up "$BUILD_UNDER_TEST"
sound_server_up "$SCRATCH/sound"
export AGENT_LEASE_HOLDER=$$
"$ROOT/snmp_access/demo/loopback-agent.sh" start "$SCRATCH/agent" >/dev/null
# A Windows program that waits for input that never comes.
sleep 600 | wine cmd /c pause >/dev/null 2>&1 &
for _ in $(seq 500); do
  pgrep -f 'services.exe' >/dev/null && pgrep -f 'cmd.exe' >/dev/null && break
  sleep 0.1
done
touch "$SCRATCH/ready"
wait
BODY
}

# run_case NAME SIGNAL WHOM: WHOM is "script" (the caller of run_confined)
# or "confinement" (the bwrap process it started).
failed=0
run_case() {
  local name="$1" signal="$2" whom="$3" driver keeper victim left i
  sound_dirs_before="$(printf '%s\n' "$ROOT"/build/tmp/sound.*)"
  rm -f "$scratch/ready"
  local d
  for d in "$scratch/sound" "$scratch/agent"; do [ ! -d "$d" ] || "$ROOT/scripts/remove-scratch" "$d"; done
  mkdir -p "$scratch/agent"
  # As a terminal would start it: INT not ignored (a background job of a
  # non-interactive shell would inherit it ignored).
  # A keeper in between waits for it, so that the shell's note of a killed
  # job lands in the log with the session's own output.
  rm -f "$scratch/driver.pid"
  {
    env "$mark" ROOT="$ROOT" SCRATCH="$scratch" BUILD_UNDER_TEST="$build" \
      python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp("bash", ["bash", "-c", sys.argv[1], "driver", sys.argv[2]])' \
      'source "$ROOT/scripts/lib.sh"; run_confined bash -c "$1"' "$(session_body)" &
    echo $! >"$scratch/driver.pid"
    wait
  } >"$scratch/session.log" 2>&1 &
  keeper=$!
  for i in $(seq 50); do [ -s "$scratch/driver.pid" ] && break; sleep 0.1; done
  driver="$(cat "$scratch/driver.pid")"
  for i in $(seq 600); do [ -e "$scratch/ready" ] && break; kill -0 "$driver" 2>/dev/null || break; sleep 0.1; done
  if [ ! -e "$scratch/ready" ]; then
    echo "FAIL: $name: the session did not come up within 60 s; its output:"; sed 's/^/  /' "$scratch/session.log"
    failed=1
    kill -KILL "$driver" 2>/dev/null; wait "$keeper"; clean_up_marked; remove_new_sound_dirs; return
  fi
  local want running
  running="$(marked)"
  for want in wineserver services.exe cmd.exe pulseaudio snmpd; do
    grep -q "$want" <<<"$running" || { echo "FAIL: $name: no $want in the session (the test would see nothing)"; failed=1; }
  done
  victim="$driver"
  [ "$whom" = script ] || victim="$(pgrep -P "$driver" -x bwrap | head -n1)"
  kill -"$signal" "$victim"
  # Gone within 3 s (a stop by INT runs the exit hooks first; what they
  # leave is ended 10 s later, which is too late here).
  local deadline=$((${EPOCHREALTIME/./} + 3000000))
  while left="$(marked)"; [ -n "$left" ] && [ "${EPOCHREALTIME/./}" -lt "$deadline" ]; do sleep 0.1; done
  if [ -n "$left" ]; then
    echo "FAIL: $name: 3 s after the signal, still running:"; sed 's/^/  /' <<<"$left"
    failed=1
  fi
  clean_up_marked
  kill -KILL "$driver" 2>/dev/null
  wait "$keeper"
  remove_new_sound_dirs
}
# A killed session cannot remove the sound server's socket folder (in the
# confined /tmp, as the checkout's path may hold a space): those the case
# made go here.
remove_new_sound_dirs() {
  local dir
  for dir in "$ROOT"/build/tmp/sound.*; do
    [ -d "$dir" ] && ! grep -qxF "$dir" <<<"$sound_dirs_before" && "$ROOT/scripts/remove-scratch" "$dir"
  done
  return 0
}
clean_up_marked() {
  local pid rest
  while read -r pid rest; do kill -KILL "$pid" 2>/dev/null || true; done < <(marked)
}

# The prefix, made and saved by a session that is not killed (the exit hook
# of wine_prefix_up shuts its server down).
if ! env ROOT="$ROOT" BUILD_UNDER_TEST="$build" \
  bash -c 'source "$ROOT/scripts/lib.sh"; run_confined bash -c "$1"' prepare \
  'source "$ROOT/scripts/lib.sh"; wine_prefix_up "$BUILD_UNDER_TEST"' >"$scratch/prefix.log" 2>&1; then
  echo "FAIL: the test's Wine prefix could not be made; its output:"; sed 's/^/  /' "$scratch/prefix.log"
  exit 1
fi

cases=(
  "SIGKILL of the script|KILL|script"
  "SIGKILL of the confinement|KILL|confinement"
  "SIGINT of the script|INT|script"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name signal whom <<<"$c"
  run_case "$name" "$signal" "$whom"
done
[ "$failed" -eq 0 ] && echo "stopped runs: ${#cases[@]} ways of stopping a session with Wine, a sound server and snmpd; nothing left"
exit "$failed"
