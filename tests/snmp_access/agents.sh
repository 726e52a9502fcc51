#!/usr/bin/env bash
# ctest fixture for the Pelorix tests: the loopback snmpd and the scripted
# agent of one build tree, with their ports in files of DIR.
#   agents.sh start DIR   DIR/snmpd.port, DIR/scripted.port, and
#                         DIR/engine-{before,after}/snmpd.port
#   agents.sh stop DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
agent="$here/../../snmp_access/demo/loopback-agent.sh"
# The tests' SNMPv3 users have these fixed pass phrases, whatever the environment
# or the demo settings say.
export PELORIX_DEMO_AUTH_PASS=pelorix-auth-pass PELORIX_DEMO_PRIV_PASS=pelorix-priv-pass
reinstalled_engine=0x80001f880470656c6f726978
# Both agents live only as long as the run that started them (the ctest
# that runs this fixture, unless the caller names another), so an
# interrupted or killed run leaves neither behind.
export AGENT_LEASE_HOLDER="${AGENT_LEASE_HOLDER:-$PPID}"
cmd="${1:?usage: agents.sh start|stop DIR}"
dir="${2:?usage: agents.sh start|stop DIR}"

stop_scripted() {
  local pid
  [ -f "$dir/scripted.pid" ] || return 0
  pid="$(cat "$dir/scripted.pid")"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/scripted.pid" "$dir/scripted.port"
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    stop_scripted
    "$agent" start "$dir"
    # One engine behind two agents: as it ran for a hundred boots, and as it came
    # back after a reinstall that wiped its state.
    PELORIX_AGENT_ENGINE_ID="$reinstalled_engine" PELORIX_AGENT_ENGINE_BOOTS=100 "$agent" start "$dir/engine-before"
    PELORIX_AGENT_ENGINE_ID="$reinstalled_engine" "$agent" start "$dir/engine-after"
    setsid "$here/../../scripts/lease" "$AGENT_LEASE_HOLDER" python3 "$here/scripted_agent.py" "$dir/scripted.port" 1800 \
      </dev/null >"$dir/scripted.log" 2>&1 &
    echo $! >"$dir/scripted.pid"
    for _ in $(seq 50); do
      [ -s "$dir/scripted.port" ] && { echo "snmpd on $(cat "$dir/snmpd.port"), scripted agent on $(cat "$dir/scripted.port")"; exit 0; }
      sleep 0.1
    done
    echo "scripted agent did not start" >&2
    cat "$dir/scripted.log" >&2
    exit 1
    ;;
  stop)
    stop_scripted
    # Each waits for its snmpd to end: all three at once.
    "$agent" stop "$dir/engine-after" &
    "$agent" stop "$dir/engine-before" &
    "$agent" stop "$dir"
    wait
    ;;
  *) echo "usage: agents.sh start|stop DIR" >&2; exit 2 ;;
esac
