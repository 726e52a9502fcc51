# Shared by scripts/test and scripts/main. Source it; do not run it.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"

# configure_and_build PRESET [TARGET...]
configure_and_build() {
  local preset="$1"; shift
  cmake --preset "$preset" -S "$ROOT" >"$ROOT/build/$preset.configure.log" 2>&1 \
    || { cat "$ROOT/build/$preset.configure.log"; return 1; }
  if [ "$#" -gt 0 ]; then
    cmake --build --preset "$preset" -j "$JOBS" --target "$@"
  else
    cmake --build --preset "$preset" -j "$JOBS"
  fi
}

# Wine prefix of the Windows build, with one wineserver kept alive while
# the caller runs (without it every Wine process pays the start-up again).
wine_prefix_up() {
  export WINEPREFIX="$ROOT/build/windows/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # The server daemonises itself once it listens. wineboot then creates or
  # updates the prefix and starts its services with their output detached:
  # services started later by a test would inherit that test's output pipe,
  # and ctest would wait for them to close it.
  wineserver -p >/dev/null 2>&1 || true  # already running is fine
  wineboot -i >/dev/null 2>&1 || true
  trap wine_prefix_down EXIT
}

wine_prefix_down() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
}
