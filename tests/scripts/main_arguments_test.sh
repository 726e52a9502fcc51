#!/usr/bin/env bash
# scripts/main checks its arguments before it sets up or builds anything:
# a bad one (also a WAV that holds no audio, less than it promises or less
# than the arrival plan needs, and a plan it cannot read) gets one line
# naming it and what is accepted, then scripts/main's own usage, and exit
# status 2; scripts/soak's are checked last, the same way. Run from a
# scratch directory (the scripts work from anywhere) that holds a file
# named "3", so that a value which happens to name a file is not taken for
# one.
set -uo pipefail
main="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/main"
scratch="$(mktemp -d)"
trap '"$(dirname "$main")/remove-scratch" "$scratch"' EXIT
cd "$scratch"
touch 3
echo "not audio" >text.wav
python3 - <<'PY'
import struct, wave
for name, channels, rate, frames in (("stereo.wav", 2, 8000, 80), ("fast.wav", 1, 44100, 80), ("empty.wav", 1, 8000, 0),
                                     ("short.wav", 1, 8000, 800), ("two.wav", 1, 8000, 16000)):
    with wave.open(name, "wb") as w:
        w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(b"\1\0" * channels * frames)
# A header that promises 32000 frames over a file that holds 10000.
data = b"\1\0" * 10000
with open("truncated.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + 64000) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16)
            + b"data" + struct.pack("<I", 64000) + data)
with open("three.plan", "w") as f:
    f.write("# 3 s of 20 ms packets\n" + "".join("%.2f 160\n" % (i * 0.02) for i in range(150)))
with open("bad.plan", "w") as f:
    f.write("0 160\n0.02 lots\n")
with open("backwards.plan", "w") as f:
    f.write("0.5 160\n0.4 160\n")
open("empty.plan", "w").write("# nothing\n")
PY

# arguments | the first line of stderr must match this (extended regex)
cases=(
  "--seconds 0|^scripts/main: --seconds '0': a number of seconds from 1 to 3600 is accepted$"
  "--seconds abc|^scripts/main: --seconds 'abc': a number of seconds"
  "--seconds -5|^scripts/main: --seconds '-5': a number of seconds"
  "--seconds 1e3|^scripts/main: --seconds '1e3': a number of seconds"
  "--seconds 4000|^scripts/main: --seconds '4000': a number of seconds"
  "--seconds|^scripts/main: --seconds needs a value$"
  "--seconds 3 --renderer bogus|^scripts/main: --renderer 'bogus': audio or null is accepted$"
  "--bogus|^scripts/main: unknown argument '--bogus'; accepted: --wav FILE.wav, --plan PLAN.txt, --modes LIST, --seconds N, --no-long-outage, --renderer audio[|]null$"
  "3|^scripts/main: unknown argument '3'"
  "--wav missing.wav|^scripts/main: --wav 'missing.wav': no such file$"
  "--wav .|^scripts/main: --wav '.': not a readable file$"
  "--wav text.wav|^scripts/main: --wav 'text.wav': not a 16-bit PCM RIFF/WAVE file"
  "--wav stereo.wav|^scripts/main: --wav 'stereo.wav': 16-bit, 2 channels, 8000 Hz; 16-bit PCM mono 8000 Hz is accepted$"
  "--wav ./fast.wav --seconds 2|^scripts/main: --wav './fast.wav': 16-bit, 1 channels, 44100 Hz"
  "--seconds 0.0001|^scripts/main: --seconds '0.0001': a number of seconds from 1 to 3600 is accepted$"
  "--wav empty.wav|^scripts/main: --wav 'empty.wav': holds 0 frames [(]0.000 s[)]; at least 1 s [(]8000 frames[)] is accepted$"
  "--wav short.wav|^scripts/main: --wav 'short.wav': holds 800 frames [(]0.100 s[)]; at least 1 s"
  "--wav truncated.wav|^scripts/main: --wav 'truncated.wav': its header promises 32000 frames [(]4.00 s[)] but it holds 10000 [(]1.25 s[)]; a complete file is accepted$"
  "--plan missing.plan|^scripts/main: --plan 'missing.plan': no such file$"
  "--plan bad.plan|^scripts/main: --plan 'bad.plan': line 2: 'SECONDS SAMPLES [[]LOST[]]' or 'run SECONDS' is accepted$"
  "--plan backwards.plan|^scripts/main: --plan 'backwards.plan': line 2: seconds from 0 to 3600, never less than the line before"
  "--plan empty.plan|^scripts/main: --plan 'empty.plan': no pushes"
  "--plan three.plan --wav two.wav|^scripts/main: --wav 'two.wav' holds 2.000 s; --plan 'three.plan' needs 3.000 s$"
  "--plan three.plan --seconds 5|^scripts/main: --plan 'three.plan' gives the pushes: --seconds is not accepted with it$"
  "--modes default,fast|^scripts/main: --modes 'default,fast': 'fast' is not one of default, paced, paced:TARGET"
  "--modes paced,|^scripts/main: --modes 'paced,': '' is not one of"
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
# Every shipped arrival plan is read without a complaint: the argument after
# it is the first one named.
for plan in "$(dirname "$main")/../tools/tolvane_host/plans/"*.plan; do
  timeout 20 "$main" --plan "$plan" --bogus >out.txt 2>err.txt
  if ! [[ "$(head -n1 err.txt)" =~ ^"scripts/main: unknown argument '--bogus'" ]]; then
    echo "FAIL: shipped plan $plan:"; sed 's/^/  /' err.txt; failed=1
  fi
done
# scripts/soak checks its own the same way, before it sets up or builds.
soak="$(dirname "$main")/soak"
soak_cases=(
  "--seconds 5|^scripts/soak: --seconds '5': a soak of at least 10 s is accepted"
  "--minutes 0|^scripts/soak: --minutes '0': a soak of at least 10 s is accepted"
  "--minutes x|^scripts/soak: --minutes 'x': a number is accepted$"
  "--modes fast|^scripts/soak: --modes 'fast': default, paced, adaptive, comma-separated, is accepted$"
  "--bogus|^scripts/soak: unknown argument '--bogus'$"
)
for c in "${soak_cases[@]}"; do
  args="${c%%|*}"; want="${c#*|}"
  # shellcheck disable=SC2086
  timeout 20 "$soak" $args >out.txt 2>err.txt
  rc=$?
  if [ "$rc" -ne 2 ] || ! [[ "$(head -n1 err.txt)" =~ $want ]] || [ "$(sed -n 2p err.txt | cut -c1-19)" != "usage: scripts/soak" ] ||
    [ -s out.txt ]; then
    echo "FAIL: scripts/soak $args: exit $rc, stderr:"; sed 's/^/  /' err.txt; sed 's/^/  stdout: /' out.txt
    failed=1
  fi
done
timeout 20 "$main" --help >out.txt 2>err.txt
if [ $? -ne 0 ] || [ "$(head -c 19 out.txt)" != "usage: scripts/main" ] || [ -s err.txt ]; then
  echo "FAIL: scripts/main --help"; failed=1
fi
[ "$failed" -eq 0 ] && echo "scripts/main: ${#cases[@]} bad argument lists answered in one line each, --help; scripts/soak: ${#soak_cases[@]}"
exit "$failed"
