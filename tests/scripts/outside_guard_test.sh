#!/usr/bin/env bash
# The test command's guard (scripts/outside-guard) against places of this
# test's own: a run that changed nothing passes in silence; a folder that
# gained a file, and a canary deleted or written, each fail the check with
# one line naming them. Either way the check removes its canary.
set -uo pipefail
guard="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/outside-guard"
scratch="$(mktemp -d)"
trap '"$(dirname "$guard")/remove-scratch" "$scratch"' EXIT
watched="$scratch/watched"; quiet="$scratch/quiet"; state="$scratch/state.json"
mkdir "$watched" "$quiet"
bad=0
fail() { echo "FAILED: $*"; bad=1; }

# case NAME CHANGE EXPECTED_STATUS NAMED...: plants, runs CHANGE (with $egg
# set to the canary's file), checks, and compares the status and the output.
case_() {
  local name="$1" change="$2" want="$3"; shift 3
  local egg out rc
  egg="$("$guard" plant "$state" --in "$scratch" "$watched" "$quiet")" || { fail "$name: plant failed"; return; }
  eval "$change"
  out="$("$guard" check "$state")"; rc=$?
  [ "$rc" = "$want" ] || fail "$name: check exited $rc, not $want (output: $out)"
  if [ "$want" = 0 ]; then
    [ -z "$out" ] || fail "$name: said '$out' about an unchanged run"
  else
    [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "$name: not one line: $out"
    local p
    for p in "$@"; do [[ "$out" == *"$p"* ]] || fail "$name: '$out' does not name $p"; done
    [[ "$out" != *"$quiet"* ]] || fail "$name: '$out' names $quiet, which did not change"
  fi
  [ ! -e "$(dirname "$egg")" ] || fail "$name: the canary $(dirname "$egg") was left"
  [ ! -e "$state" ] || fail "$name: the state file was left"
}

case_ unchanged ':' 0
case_ "file made in a watched folder" 'touch "$watched/stray"' 1 "$watched"
case_ "file removed from a watched folder" 'rm "$watched/stray"' 1 "$watched"
case_ "canary deleted" 'rm "$egg"' 1 /egg
case_ "canary written" 'echo more >>"$egg"' 1 /egg
exit "$bad"
