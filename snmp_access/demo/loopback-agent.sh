#!/usr/bin/env bash
# Starts or stops one snmpd on 127.0.0.1 on a free UDP port, with the shipped
# config (snmpd.conf.in) and all of its state kept in DIR.
#   loopback-agent.sh start DIR   -> DIR/snmpd.port holds the port once it answers
#   loopback-agent.sh stop DIR    -> stops that snmpd (only the one in DIR/snmpd.pid)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cmd="${1:?usage: loopback-agent.sh start|stop DIR}"
dir="${2:?usage: loopback-agent.sh start|stop DIR}"
# The SNMPv3 user's pass phrase comes from the environment; the default is
# the demo's well-known loopback value.
auth_pass="${PELORIX_DEMO_AUTH_PASS:-pelorix-auth-pass}"

free_udp_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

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
    mkdir -p "$dir/persist"
    stop_pid_file "$dir/snmpd.pid"
    rm -f "$dir/snmpd.port"
    for attempt in 1 2 3 4 5; do
      port="$(free_udp_port)"
      (umask 077; sed -e "s/@PORT@/$port/" -e "s/@AUTH_PASS@/${auth_pass//\//\\/}/" \
        "$here/snmpd.conf.in" >"$dir/snmpd.conf")
      # Own persistent directory: parallel build trees never share state.
      SNMP_PERSISTENT_DIR="$dir/persist" MIBS="" \
        setsid snmpd -f -Lf "$dir/snmpd.log" -C -c "$dir/snmpd.conf" -p "$dir/snmpd.pid" \
        </dev/null >/dev/null 2>&1 &
      echo $! >"$dir/snmpd.pid"
      # Bounded wait until it answers a read.
      for _ in $(seq 50); do
        if snmpget -v2c -c public -t 0.2 -r 0 "127.0.0.1:$port" 1.3.6.1.2.1.1.1.0 >/dev/null 2>&1; then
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
    rm -f "$dir/snmpd.port"
    ;;
  *) echo "usage: loopback-agent.sh start|stop DIR" >&2; exit 2 ;;
esac
