#!/usr/bin/env bash
# Starts or stops one snmpd on loopback on a free port (UDP and TCP on
# 127.0.0.1, UDP on ::1 where the host has IPv6), with the shipped config
# (snmpd.conf.in) and all of its state kept in DIR.
#   loopback-agent.sh start DIR   -> DIR/snmpd.port holds the port once it answers;
#                                    DIR/snmpd.udp6 exists when it listens on ::1
#   loopback-agent.sh stop DIR    -> stops that snmpd (only the one in DIR/snmpd.pid)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cmd="${1:?usage: loopback-agent.sh start|stop DIR}"
dir="${2:?usage: loopback-agent.sh start|stop DIR}"
# With AGENT_LEASE_HOLDER set to a process id (a test run, a script), the
# agent lives only as long as that process, however it ends (scripts/lease).
lease=()
[ -z "${AGENT_LEASE_HOLDER:-}" ] || lease=("$here/../../scripts/lease" "$AGENT_LEASE_HOLDER")
# The SNMPv3 users' pass phrases: the environment's, else demo.settings.
source "$here/settings.sh"
auth_pass="$PELORIX_DEMO_AUTH_PASS"
priv_pass="$PELORIX_DEMO_PRIV_PASS"

# A port free for UDP and TCP on 127.0.0.1 and, if the host has IPv6, for UDP
# on ::1; prints "PORT" or "PORT udp6".
free_port() {
  python3 - <<'PY'
import socket
for _ in range(50):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    port = u.getsockname()[1]
    try:
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        t.bind(("127.0.0.1", port))
    except OSError:
        continue
    try:
        s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s6.bind(("::1", port))
        print(port, "udp6")
    except OSError as e:
        import errno
        if e.errno == errno.EADDRINUSE:
            continue
        print(port)
    break
PY
}

# sed replacement text: the value with sed's special characters escaped.
sed_text() { printf '%s' "$1" | sed -e 's/[\\/&]/\\&/g'; }

stop_pid_file() {
  local file="$1" pid
  [ -f "$file" ] || return 0
  pid="$(cat "$file" 2>/dev/null || true)"
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

case "$cmd" in
  start)
    command -v snmpd >/dev/null || { echo "snmpd not found (install snmpd)" >&2; exit 1; }
    stop_pid_file "$dir/snmpd.pid"
    # The users are created afresh from the config on every start, in a
    # persistent directory of this run: never the system's, never shared
    # between build trees, no keys left over from other pass phrases.
    "$here/../../scripts/remove-scratch" "$dir/persist"
    mkdir -p "$dir/persist"
    rm -f "$dir/snmpd.port" "$dir/snmpd.udp6"
    for attempt in 1 2 3 4 5; do
      read -r port udp6 <<<"$(free_port)"
      addresses="udp:127.0.0.1:$port,tcp:127.0.0.1:$port"
      [ -z "$udp6" ] || addresses="$addresses,udp6:[::1]:$port"
      (umask 077; sed -e "s/@ADDRESSES@/$addresses/" -e "s/@AUTH_PASS@/$(sed_text "$auth_pass")/" \
        -e "s/@PRIV_PASS@/$(sed_text "$priv_pass")/" "$here/snmpd.conf.in" >"$dir/snmpd.conf")
      # Tests of an agent reinstalled under its old engine: PELORIX_AGENT_ENGINE_ID
      # fixes the engine, PELORIX_AGENT_ENGINE_BOOTS the boot count it comes up with.
      if [ -n "${PELORIX_AGENT_ENGINE_ID:-}" ]; then
        echo "exactEngineID $PELORIX_AGENT_ENGINE_ID" >>"$dir/snmpd.conf"
        [ -z "${PELORIX_AGENT_ENGINE_BOOTS:-}" ] || printf 'engineBoots %d\noldEngineID %s\n' \
          "$((PELORIX_AGENT_ENGINE_BOOTS - 1))" "$PELORIX_AGENT_ENGINE_ID" >"$dir/persist/snmpd.conf"
      fi
      # Configuration comes from the -c file and the persistent directory alone.
      # -I -smux: no SMUX listener (another agent may hold its port).
      SNMPCONFPATH="$dir/persist" SNMP_PERSISTENT_DIR="$dir/persist" MIBS="" \
        setsid "${lease[@]}" snmpd -f -Lf "$dir/snmpd.log" -c "$dir/snmpd.conf" -p "$dir/snmpd.pid" -I -smux \
        </dev/null >/dev/null 2>&1 &
      echo $! >"$dir/snmpd.pid"
      # Bounded wait until it answers a read.
      for _ in $(seq 50); do
        if snmpget -v2c -c public -t 0.2 -r 0 "127.0.0.1:$port" 1.3.6.1.2.1.1.1.0 >/dev/null 2>&1; then
          [ -z "$udp6" ] || touch "$dir/snmpd.udp6"
          echo "$port" >"$dir/snmpd.port"
          exit 0
        fi
        kill -0 "$(cat "$dir/snmpd.pid")" 2>/dev/null || break
        sleep 0.1
      done
      stop_pid_file "$dir/snmpd.pid"
    done
    echo "snmpd did not start on loopback; log:" >&2
    cat "$dir/snmpd.log" >&2 || true
    exit 1
    ;;
  stop)
    stop_pid_file "$dir/snmpd.pid"
    rm -f "$dir/snmpd.port" "$dir/snmpd.udp6"
    ;;
  *) echo "usage: loopback-agent.sh start|stop DIR" >&2; exit 2 ;;
esac
