#!/usr/bin/env bash
# Builds the record, run-list, partition-table and BitLocker metadata parsers with clang's libFuzzer and runs
# each target for SECONDS (default 60), starting from the seed corpus.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVOLIN_BUILD_FUZZ=ON -DTAVOLIN_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_record fuzz_runlist fuzz_table fuzz_fve
for target in record runlist table fve; do
  work=build-fuzz/corpus-$target
  mkdir -p "$work"
  cp -n tests/fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
  echo "== fuzz_$target for ${seconds}s"
  maxlen=2048
  [ "$target" = table ] && maxlen=32768
  [ "$target" = fve ] && maxlen=16384
  ./build-fuzz/tests/fuzz_$target -max_total_time="$seconds" -max_len="$maxlen" -print_final_stats=1 "$work" 2>&1 |
    grep -E "stat::number_of_executed_units|stat::peak_rss|ERROR|SUMMARY|Done" || true
done
