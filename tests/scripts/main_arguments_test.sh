#!/usr/bin/env bash
# scripts/main checks its arguments before it sets up or builds anything: a
# bad one gets one line naming it and what is accepted, then scripts/main's
# own usage, and exit status 2. Run from a scratch directory (the script
# works from anywhere) that holds a file named "3", so that a value which
# happens to name a file is not taken for one.
set -uo pipefail
main="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/main"
scratch="$(mktemp -d)"
trap '"$(dirname "$main")/remove-scratch" "$scratch"' EXIT
cd "$scratch"
touch 3
echo "not audio" >text.wav
python3 - <<'PY'
import wave
for name, channels, rate in (("stereo.wav", 2, 8000), ("fast.wav", 1, 44100)):
    with wave.open(name, "wb") as w:
        w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(b"\0\0" * channels * 80)
PY

# arguments | the first line of stderr must match this (extended regex)
cases=(
  "--seconds 0|^scripts/main: --seconds '0': a number of seconds above 0 and at most 3600 is accepted$"
  "--seconds abc|^scripts/main: --seconds 'abc': a number of seconds"
  "--seconds -5|^scripts/main: --seconds '-5': a number of seconds"
  "--seconds 1e3|^scripts/main: --seconds '1e3': a number of seconds"
  "--seconds 4000|^scripts/main: --seconds '4000': a number of seconds"
  "--seconds|^scripts/main: --seconds needs a value$"
  "--seconds 3 --renderer bogus|^scripts/main: --renderer 'bogus': audio or null is accepted$"
  "--bogus|^scripts/main: unknown argument '--bogus'; accepted: --wav FILE.wav, --seconds N, --no-long-outage, --renderer audio[|]null$"
  "3|^scripts/main: unknown argument '3'"
  "--wav missing.wav|^scripts/main: --wav 'missing.wav': no such file$"
  "--wav .|^scripts/main: --wav '.': not a readable file$"
  "--wav text.wav|^scripts/main: --wav 'text.wav': not a 16-bit PCM RIFF/WAVE file"
  "--wav stereo.wav|^scripts/main: --wav 'stereo.wav': 16-bit, 2 channels, 8000 Hz; 16-bit PCM mono 8000 Hz is accepted$"
  "--wav ./fast.wav --seconds 2|^scripts/main: --wav './fast.wav': 16-bit, 1 channels, 44100 Hz"
)
failed=0
for c in "${cases[@]}"; do
  args="${c%%|*}"; want="${c#*|}"
  # shellcheck disable=SC2086  # the table's arguments are split on spaces
  timeout 20 "$main" $args >out.txt 2>err.txt
  rc=$?
  first="$(head -n1 err.txt)"
  if [ "$rc" -ne 2 ] || ! [[ "$first" =~ $want ]] || [ "$(sed -n 2p err.txt | cut -c1-19)" != "usage: scripts/main" ] ||
    [ -s out.txt ]; then
    echo "FAIL: scripts/main $args: exit $rc, stderr:"; sed 's/^/  /' err.txt; sed 's/^/  stdout: /' out.txt
    failed=1
  fi
done
timeout 20 "$main" --help >out.txt 2>err.txt
if [ $? -ne 0 ] || [ "$(head -c 19 out.txt)" != "usage: scripts/main" ] || [ -s err.txt ]; then
  echo "FAIL: scripts/main --help"; failed=1
fi
[ "$failed" -eq 0 ] && echo "scripts/main: ${#cases[@]} bad argument lists answered in one line each, --help"
exit "$failed"
