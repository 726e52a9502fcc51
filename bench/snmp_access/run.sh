#!/usr/bin/env bash
# Runs pelorix_bench, pelorix_threads_bench and pelorix_memory_bench against
# a loopback snmpd of its own.
#   bench/snmp_access/run.sh NATIVE-BUILD-DIR [WINDOWS-BUILD-DIR] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
native="$(realpath "${1:?usage: run.sh NATIVE-BUILD-DIR [WINDOWS-BUILD-DIR] [ROUNDS]}")"
windows="${2:+$(realpath "$2")}"
rounds="${3:-15}"
# The agent's SNMPv3 pass phrases: the environment's, else the demo settings.
source "$root/snmp_access/demo/settings.sh"
state="$(mktemp -d)"
cleanup() { "$root/snmp_access/demo/loopback-agent.sh" stop "$state" || true; "$root/scripts/remove-scratch" "$state"; }
trap cleanup EXIT
# The agent dies with this script even when it is killed outright.
export AGENT_LEASE_HOLDER=$$
"$root/snmp_access/demo/loopback-agent.sh" start "$state"
agent="127.0.0.1:$(cat "$state/snmpd.port")"
echo "== native"
"$native/bench/snmp_access/pelorix_bench" "$agent" "$rounds"
echo
"$native/bench/snmp_access/pelorix_threads_bench" "$agent"
echo
"$native/bench/snmp_access/pelorix_memory_bench" "$agent"
if [ -n "$windows" ]; then
  echo
  echo "== Windows DLL under Wine"
  (cd "$windows" && "$root/cmake/wine-run" "$windows/bin/pelorix_bench.exe" "$agent" "$rounds")
  echo
  (cd "$windows" && "$root/cmake/wine-run" "$windows/bin/pelorix_threads_bench.exe" "$agent")
  echo
  (cd "$windows" && "$root/cmake/wine-run" "$windows/bin/pelorix_memory_bench.exe" "$agent")
fi
