#!/bin/sh
# Builds the fuzz targets, replays the kept regression inputs, then fuzzes each target for a
# bounded time (FUZZ_SECONDS, default 60) from the seed corpus. Fails on any crash, leak or
# sanitizer report; a new crasher is kept in fuzz/regressions/<target>/.
# Usage: fuzz/run_fuzz.sh [build folder]   (default /work/build-fuzz)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-/work/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja >/dev/null
ninja -C "$build" >/dev/null
export LSAN_OPTIONS="suppressions=$here/../tests/sound/lsan.supp"
export UBSAN_OPTIONS=halt_on_error=1
for target in wav_reader playbuffer; do
  bin="$build/fuzz/mixer_${target}_fuzz"
  seeds="$build/fuzz/seeds_$target"
  corpus="$build/fuzz/corpus_$target"
  kept="$here/regressions/$target"
  mkdir -p "$seeds" "$corpus" "$kept"
  "$build/fuzz/mixer_fuzz_seeds" "$seeds"
  # The kept crashers first: each must now run clean.
  for input in $(find "$kept" -type f ! -name .keep); do
    "$bin" "$input" >/dev/null 2>&1 || { echo "regression input fails again: $input"; exit 1; }
  done
  echo "fuzzing $target for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=200000 \
         -artifact_prefix="$kept/" -print_final_stats=1 "$corpus" "$seeds" 2>"$build/fuzz/$target.log" \
    || { tail -40 "$build/fuzz/$target.log"; exit 1; }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/fuzz/$target.log" || true
done
echo "fuzzing clean"
