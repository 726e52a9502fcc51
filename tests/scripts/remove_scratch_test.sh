#!/usr/bin/env bash
# scripts/remove-scratch, on a checkout of its own inside this test's
# scratch: it removes a folder inside build/ or /tmp, and refuses, leaving
# it in place, an empty or relative name, a link, the checkout, a parent of
# it, build/ itself, and a folder outside whatever TMPDIR says; and, for a
# checkout that lies in /tmp itself, that checkout and its parent.
# Usage: remove_scratch_test.sh DIR   (a folder of the build tree, not in /tmp)
set -uo pipefail
real="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/remove-scratch"
mkdir -p "${1:?usage: remove_scratch_test.sh DIR}"
scratch="$(mktemp -d "$1/XXXXXX")" || exit 1
in_tmp="$(mktemp -d /tmp/remove-scratch-test.XXXXXX)" || exit 1
trap '"$real" "$scratch" "$in_tmp"' EXIT
checkout="$scratch/checkout"
mkdir -p "$checkout/scripts" "$checkout/build/made" "$scratch/outside/kept" "$scratch/tmp-made"
cp "$real" "$checkout/scripts/"
ln -s "$checkout/build/made" "$checkout/build/link"
remove="$checkout/scripts/remove-scratch"
bad=0
fail() { echo "FAILED: $*"; bad=1; }

# refused NAME DIR [ENV...]: refused with one line, and DIR (if any) is still there.
refused() {
  local name="$1" dir="$2" err; shift 2
  err="$(env "$@" "$remove" "$dir" 2>&1 >/dev/null)" && fail "$name: not refused"
  [[ "$err" == "remove-scratch: refusing "* ]] || fail "$name: said '$err'"
  [ -z "$dir" ] || [ -e "$dir" ] || fail "$name: $dir is gone"
}
refused "empty name" ""
cd "$checkout" && refused "relative name" "build/made"
cd - >/dev/null || exit 1
refused "a link" "$checkout/build/link"
refused "the checkout" "$checkout"
refused "a parent of the checkout" "$scratch"
refused "build/ itself" "$checkout/build"
refused "outside" "$scratch/outside/kept"
refused "outside, TMPDIR naming its parent" "$scratch/outside/kept" TMPDIR="$scratch/outside"
refused "a parent of the checkout as TMPDIR" "$scratch/tmp-made" TMPDIR="$scratch"
# A checkout inside /tmp: there only the checkout rule keeps it and its
# parent, both inside /tmp, from being removed.
mkdir -p "$in_tmp/checkout/scripts"
cp "$real" "$in_tmp/checkout/scripts/"
remove="$in_tmp/checkout/scripts/remove-scratch"
refused "a checkout in /tmp" "$in_tmp/checkout"
refused "the parent of a checkout in /tmp" "$in_tmp"
remove="$checkout/scripts/remove-scratch"

"$remove" "$checkout/build/made" || fail "build/made: refused"
[ ! -e "$checkout/build/made" ] || fail "build/made: still there"
"$remove" "$checkout/build/never-made" || fail "a missing folder: refused"
made="$(mktemp -d /tmp/remove-scratch-test.XXXXXX)"
"$remove" "$made" || fail "$made: refused"
[ ! -e "$made" ] || fail "$made: still there"
exit "$bad"
