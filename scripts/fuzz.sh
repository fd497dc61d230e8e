#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/NAME_fuzz.cpp) with clang's libFuzzer
# and runs each for SECONDS (default 60) from its seed corpus, JOBS targets
# at a time, then prints each target's figures: executions, coverage
# (edges and features), peak memory, and the crash it found if any.
#   scripts/fuzz.sh [-j JOBS] [--merge] [--only NAME[,NAME...]] [SECONDS]
#   -j JOBS   targets run at once (default 2)
#   --merge   add the inputs that reach new code, minimised, to
#             tests/fuzz/corpus/NAME (otherwise they stay in build-fuzz)
#   --only    just these targets
# Everything goes to build-fuzz/fuzz-DATE/: one log per target, crash
# inputs under crashes/, and summary.txt (also printed). The exit status is
# 1 when any target crashed, so that an unattended run tells.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=2
merge=0
only=""
seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    -j|--jobs|-jobs|-workers) jobs=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    --only) only=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) seconds=$1; shift ;;
  esac
done

# The targets: one for each tests/fuzz/NAME_fuzz.cpp (as tests/CMakeLists.txt builds them).
targets=()
for f in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$f" _fuzz.cpp)
  if [ -n "$only" ] && [[ ",$only," != *",$name,"* ]]; then continue; fi
  targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz target matches '$only'" >&2; exit 2; }

# The longest input each target takes; the volume-building ones read more.
max_len() {
  case "$1" in
    table) echo 32768 ;;
    boot|directory|attribute_list) echo 65536 ;;
    free_space|fve) echo 8192 ;;
    image_block) echo 16384 ;;
    image_end) echo 65536 ;;
    image_rules) echo 131072 ;;
    disk_image|fat_files|iso_files) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOLIN_BUILD_FUZZ=ON \
  -DTAVOLIN_BUILD_BENCH=OFF -DTAVOLIN_BUILD_GUI=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

out=build-fuzz/fuzz-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out/crashes"
# Seeds cut from the Windows-made volumes beside the project, when it has
# them: used for the run, never kept in the tree.
if [ -d ../shared/volumes ] && [ ! -d build-fuzz/seeds-windows ]; then
  mkdir -p build-fuzz/windows-volumes
  for v in ../shared/volumes/*.img.gz; do
    gunzip -c "$v" >"build-fuzz/windows-volumes/$(basename "$v" .gz)"
  done
  python3 tests/fuzz/make_seeds.py build-fuzz/seeds-windows build-fuzz/windows-volumes/*.img >/dev/null || true
  rm -rf build-fuzz/windows-volumes
fi
echo "fuzzing ${targets[*]} for ${seconds}s each, $jobs at a time; logs in $out"

run_one() {
  local t=$1 work=build-fuzz/corpus-$1 log=$out/$1.log
  mkdir -p "$work" "$out/crashes/$t"
  cp -n tests/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  cp -n build-fuzz/seeds-windows/"$t"/* "$work"/ 2>/dev/null || true
  local status=0
  ./build-fuzz/tests/fuzz_"$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/crashes/$t/" "$work" >"$log" 2>&1 || status=$?
  echo "$status" >"$out/$t.status"
  if [ "$merge" = 1 ] && [ "$status" = 0 ]; then
    ./build-fuzz/tests/fuzz_"$t" -merge=1 -max_len="$(max_len "$t")" -timeout=30 \
      tests/fuzz/corpus/"$t" "$work" >"$out/$t.merge.log" 2>&1 || true
  fi
}

running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
wait || true

# The figures: libFuzzer's last coverage line and its final statistics.
crashed=0
{
  printf '%-16s %12s %10s %8s %8s %8s  %s\n' target executions exec/s edges features rss_mb result
  for t in "${targets[@]}"; do
    log=$out/$t.log
    figure() { grep -o "stat::$1: *[0-9]*" "$log" | tail -1 | grep -o '[0-9]*$' || echo "-"; }
    last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
    cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*' || echo "-")
    ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*' || echo "-")
    result=ok
    if [ "$(cat "$out/$t.status" 2>/dev/null || echo 1)" != 0 ]; then
      crashed=1
      result="CRASH: $(grep -m1 -E 'ERROR: |SUMMARY: |==ERROR|deadly signal|timeout' "$log" | cut -c1-120) $(ls "$out/crashes/$t" | head -1)"
    fi
    printf '%-16s %12s %10s %8s %8s %8s  %s\n' "$t" "$(figure number_of_executed_units)" \
      "$(figure average_exec_per_sec)" "$cov" "$ft" "$(figure peak_rss_mb)" "$result"
  done
  if [ "$merge" = 1 ]; then echo "new inputs merged into tests/fuzz/corpus/ (see git status)"; fi
} | tee "$out/summary.txt"
exit "$crashed"
