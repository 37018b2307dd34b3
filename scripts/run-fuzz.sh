#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan and UBSan) and runs each on a copy of its seed corpus for
# a bounded time; any crash, leak or broken promise fails. Prints the executions per target.
#   scripts/run-fuzz.sh [seconds per target, default 30] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(sed -n 's/^vantrel_fuzz(\([a-z_]*\) .*/\1/p' fuzz/CMakeLists.txt)
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1
# A zone with summer time, so that times with an offset are read and written (a rule, not the
# zone's history, whose offsets before 1893 are not whole minutes).
export TZ=CET-1CEST,M3.5.0,M10.5.0/3
# One target per core at a time: libFuzzer runs on one core.
fuzz_one() {
  local t=$1 log="$work/$1.log"
  # New inputs go to a scratch copy: the corpus in the tree stays small and reviewed.
  mkdir -p "$work/$t"
  cp fuzz/corpus/"$t"/* "$work/$t"/
  if build/fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/$t-" "$work/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    printf '%-22s %10s runs in %ss\n' "$t" "$runs" "$seconds" >"$work/$t.result"
  else
    {
      echo "$t FAILED:"
      tail -n 40 "$log"
      for a in "$work/$t"-*; do
        [[ -e $a ]] && echo "input ($a):" && od -c "$a" | head -20
      done
    } >"$work/$t.result"
    return 1
  fi
}
cores=$(nproc)
running=0
for t in "${targets[@]}"; do
  if ((running >= cores)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
wait
failed=0
for t in "${targets[@]}"; do
  cat "$work/$t.result"
  grep -q FAILED "$work/$t.result" && failed=1
done
exit "$failed"
