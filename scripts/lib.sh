# Shared by scripts/test and scripts/main. Source it; do not run it.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"

# configure_and_build PRESET [TARGET...]; from any directory (presets are
# read from the current one, so it runs in the repository's root). The
# output goes to build/PRESET.configure.log and build/PRESET.build.log; a
# failed step names its log and shows its end on stderr.
configure_and_build() (
  local preset="$1"; shift
  cd "$ROOT" || return 1
  mkdir -p "$ROOT/build"
  local log="$ROOT/build/$preset.configure.log"
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    echo "configuring $preset failed; the end of $log:" >&2
    tail -n 30 "$log" | sed 's/^/  /' >&2
    return 1
  fi
  log="$ROOT/build/$preset.build.log"
  if ! cmake --build --preset "$preset" -j "$JOBS" ${1:+--target "$@"} >"$log" 2>&1; then
    echo "building $preset failed; the end of $log:" >&2
    grep -E -m 20 'error|Error|FAILED' "$log" | sed 's/^/  /' >&2
    tail -n 15 "$log" | sed 's/^/  /' >&2
    return 1
  fi
)

# Confinement (cmake/confine): the part of a script that builds, tests or
# runs Windows programs runs inside it, with a process-ID namespace of its
# own, so that nothing it starts can write outside build/, out/ and dist/, and
# nothing outlives it. Setting up the machine (packages, the cross-built
# dependencies in .cache/) happens before, outside.
#
# confined: whether this process already runs confined: the mark and a
# read-only root, as cmake/confine tells (an inherited or exported variable
# alone does not make a process confined).
confined() { "$ROOT/cmake/confine" --check; }

# run_confined COMMAND...: runs COMMAND confined and returns its status. An
# INT or TERM to the caller is passed at once, as TERM (a command started in
# the background ignores INT), to every process in the sandbox, so that
# COMMAND's own exit hooks stop what it started; what is
# still running 10 s later ends with the sandbox (as everything in it does
# when the caller is killed outright).
run_confined() {
  "$ROOT/cmake/confine" --session -- "$@" &
  local sandbox=$! rc deadline="" traps
  traps="$(trap -p INT TERM)"
  # shellcheck disable=SC2064
  trap "signal_sandbox $sandbox TERM; deadline=\$((SECONDS + 10))" INT
  # shellcheck disable=SC2064
  trap "signal_sandbox $sandbox TERM; deadline=\$((SECONDS + 10))" TERM
  # Written for callers under set -e: a wait that a trap interrupts
  # returns non-zero, and must not end the caller while the sandbox runs.
  while :; do
    rc=0; wait "$sandbox" || rc=$?
    kill -0 "$sandbox" 2>/dev/null || break  # it ended; else a trap ran
    while [ -n "$deadline" ] && kill -0 "$sandbox" 2>/dev/null; do
      if [ "$SECONDS" -ge "$deadline" ]; then kill -KILL "$sandbox" 2>/dev/null || true; break; fi
      sleep 0.1
    done
  done
  trap - INT TERM
  eval "$traps"
  [ -z "$deadline" ] || rc=130
  return "$rc"
}

# set_up_and_confine SCRIPT ARG...: the usual start of a script that builds
# and runs things. Outside the confinement it sets up the machine (unless
# SKIP_SETUP=1) and runs SCRIPT again confined, then exits with its status;
# inside, it returns and the script goes on.
set_up_and_confine() {
  confined && return 0
  if [ "${SKIP_SETUP:-}" != 1 ]; then
    "$ROOT/scripts/setup" || exit 1
  fi
  run_confined "$@"
  exit $?
}

# signal_sandbox PID SIGNAL: SIGNAL to every process below PID.
signal_sandbox() {
  local pids=("$1") all=() p
  while [ "${#pids[@]}" -gt 0 ]; do
    p="${pids[0]}"; pids=("${pids[@]:1}")
    local children
    children="$(cat /proc/"$p"/task/*/children 2>/dev/null)" || true
    for c in $children; do all+=("$c"); pids+=("$c"); done
  done
  [ "${#all[@]}" -eq 0 ] || kill -"$2" "${all[@]}" 2>/dev/null || true
}

# Cleanups that run when the calling script ends, on failure and on INT or
# TERM too; the last one added runs first.
EXIT_HOOKS=()
add_exit_hook() {
  local h
  for h in "${EXIT_HOOKS[@]}"; do [ "$h" = "$1" ] && return 0; done
  EXIT_HOOKS=("$1" "${EXIT_HOOKS[@]}")
  trap run_exit_hooks EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
run_exit_hooks() {
  local h
  for h in "${EXIT_HOOKS[@]}"; do "$h"; done
}

# quiet_platform LOG COMMAND...: runs COMMAND with the platform's own lines
# (ALSA's, Wine's fixme/err/warn) kept out of its stderr; LOG gets all of it.
quiet_platform() {
  local log="$1"; shift
  "$@" 2> >(tee -a "$log" | grep --line-buffered -v -E '^(ALSA lib |[0-9a-f]{4}:(fixme|err|warn):)' >&2)
}

# Wine prefix of the Windows build, with one wineserver kept alive while
# the caller runs (without it every Wine process pays the start-up again).
# wine_prefix_up [BUILD]: the prefix of build/BUILD (default: windows).
wine_prefix_up() {
  export WINEPREFIX="$ROOT/build/${1:-windows}/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # The server daemonises itself once it listens. wineboot then creates or
  # updates the prefix and starts its services with their output detached:
  # services started later by a test would inherit that test's output pipe,
  # and ctest would wait for them to close it.
  # Called outside a confined run (by hand), the server is started confined
  # all the same: it opens the files its programs ask for, and the runner's
  # programs look for it in the confined scratch.
  "$ROOT/cmake/confine" -- wineserver -p >/dev/null 2>&1 || true  # already running is fine
  "$ROOT/cmake/confine" -- wineboot -i >/dev/null 2>&1 || true
  add_exit_hook wine_prefix_down
}

wine_prefix_down() {
  [ -n "${WINEPREFIX:-}" ] && "$ROOT/cmake/confine" -- wineserver -k >/dev/null 2>&1 || true
}

# A private PulseAudio server with one null sink "out" in the stream's own
# format (8000 Hz, mono, s16le), so that what the sink's monitor records can
# be compared sample for sample with what was pushed. Everything lives in DIR
# (runtime directory, home, unix socket, log); access is anonymous on that
# socket only, and -n loads no default configuration, so there is no network
# or device module. Clients reach it through PULSE_SERVER and never spawn a
# server of their own. The server is stopped when the calling script exits,
# and dies with it if the script is killed outright.
sound_server_up() {
  SOUND_DIR="$1"
  mkdir -p "$SOUND_DIR/runtime" "$SOUND_DIR/home"
  chmod 700 "$SOUND_DIR/runtime"
  local sock="$SOUND_DIR/sock"
  # PULSE_SERVER is a list split at whitespace, and sun_path holds 108
  # bytes: a socket path that has a space or is too long gets a private
  # directory of its own under /tmp instead.
  if [[ "$sock" =~ [[:space:]] ]] || [ "${#sock}" -ge 100 ]; then
    SOUND_SOCKET_DIR="$(mktemp -d /tmp/sound.XXXXXX)"
    sock="$SOUND_SOCKET_DIR/sock"
  fi
  printf 'autospawn = no\n' >"$SOUND_DIR/client.conf"
  export PULSE_SERVER="unix:$sock" PULSE_CLIENTCONFIG="$SOUND_DIR/client.conf"
  export PULSE_COOKIE="$SOUND_DIR/cookie"
  XDG_RUNTIME_DIR="$SOUND_DIR/runtime" HOME="$SOUND_DIR/home" setpriv --pdeathsig TERM -- \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=no \
      --log-target=stderr \
      -L "module-null-sink sink_name=out rate=8000 channels=1 format=s16le" \
      -L "module-native-protocol-unix socket=\"$sock\" auth-anonymous=1" \
      >"$SOUND_DIR/server.log" 2>&1 &
  SOUND_SERVER_PID=$!
  add_exit_hook sound_server_down
  local i
  for i in $(seq 200); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$SOUND_SERVER_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "sound server did not start (log: $SOUND_DIR/server.log):" >&2
  tail -n 5 "$SOUND_DIR/server.log" >&2
  return 1
}

# Records the sink's monitor as raw s16le 8000 Hz mono into FILE until
# sound_server_down. Small fragments, so that the file grows close behind the
# sink: a reader can tell from its size how far the sink has played.
# Returns once the sink plays and the recording has it: a freshly started
# server plays nothing for its first 1.5-2 s and a fresh recorder delivers
# nothing for up to 2 s, so audio timed in that window would never be heard.
# A short native tone is played into the sink, again and again, until the
# recording holds it and then 0.2 s of silence (the tone is over), within
# 15 s; the recording starts with that tone.
sound_record_start() {
  setpriv --pdeathsig TERM -- parec -d out.monitor --rate=8000 --channels=1 --format=s16le \
    --latency-msec=10 --raw >"$1" 2>>"$SOUND_DIR/parec.log" &
  SOUND_RECORDER_PID=$!
  local probe="$SOUND_DIR/probe.raw" heard="$SOUND_DIR/probe.heard" over="$SOUND_DIR/probe.over"
  local started=$SECONDS listener
  python3 -c 'import math, struct, sys
sys.stdout.buffer.write(b"".join(struct.pack("<h", int(6000 * math.sin(2 * math.pi * 440 * i / 8000)))
                                 for i in range(800)))' >"$probe"
  rm -f "$heard" "$over"
  # Follows the recording: notes the first sound, then 1600 silent samples.
  timeout 15 python3 -c 'import sys, time
heard, quiet = False, 0
with open(sys.argv[1], "rb") as f:
    while True:
        data = f.read(1600)
        if len(data) < 2:
            time.sleep(0.01)
            continue
        if any(data):
            if not heard:
                open(sys.argv[2], "w").close()
            heard, quiet = True, 0
        elif heard:
            quiet += len(data) // 2
            if quiet >= 1600:
                open(sys.argv[3], "w").close()
                sys.exit(0)' "$1" "$heard" "$over" &
  listener=$!
  while [ ! -e "$heard" ] && kill -0 "$listener" 2>/dev/null; do
    timeout 5 pacat --playback -d out --rate=8000 --channels=1 --format=s16le --raw "$probe" \
      2>>"$SOUND_DIR/parec.log" || break
  done
  wait "$listener"
  if [ -e "$over" ]; then
    SOUND_READY_SECONDS=$((SECONDS - started))
    return 0
  fi
  echo "sound server: the recording never held a probe tone played into the sink within 15 s" \
    "(logs: $SOUND_DIR/server.log, $SOUND_DIR/parec.log)" >&2
  return 1
}

# Stops the recorder (SIGINT, so that it flushes), then the server; waits for
# both, killing what does not end within 5 s.
sound_server_down() {
  local pid
  for pid in ${SOUND_RECORDER_PID:-} ${SOUND_SERVER_PID:-}; do
    kill -0 "$pid" 2>/dev/null || continue
    if [ "$pid" = "${SOUND_RECORDER_PID:-}" ]; then kill -INT "$pid"; else kill -TERM "$pid"; fi
    local i
    for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  SOUND_RECORDER_PID=; SOUND_SERVER_PID=
  [ -z "${SOUND_SOCKET_DIR:-}" ] || "$ROOT/scripts/remove-scratch" "$SOUND_SOCKET_DIR"
  SOUND_SOCKET_DIR=
}
