#!/usr/bin/env bash
# The mixer's voices through Wine's wave output: CPU of the Wine process per second of sound for
# 1 and 8 voices, beside the idle process (bench_mixer has the Linux figures). It runs the
# Windows build's host (tests/windows/mixer_host.cpp) through its Wine wrapper, into a private
# recorded PulseAudio server, so the figure includes Wine's own wave output, its audio driver and
# its conversion to the server's format, not the mixer alone.
#
#   bench/wine_voices.sh [build-windows folder]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$top/build-windows}
host=$build/keyrain/mixer_host.exe
run=$build/tests/windows/wine-run.sh
[ -f "$host" ] && [ -x "$run" ] || { echo "no Windows build in $build (see README.md)" >&2; exit 1; }
"$run" --boot "$host" >&2
status=0
KEYRAIN_SOUND=record "$run" "$host" bench || status=$?
"$run" --stop
echo
echo "Target: 8 voices cost less than 8 times one. Caveat: this measures Wine too (its wave output"
echo "and sound driver run in the same process), so it does not compare with the Linux figure alone."
exit $status
