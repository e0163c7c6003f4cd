#!/usr/bin/env bash
# Runs fuzz targets of the libFuzzer build for a set time each, a few at once:
#   run.sh BUILD_DIR SECONDS PARALLEL [TARGET...]   (no target: every one)
# Each target's new inputs go to BUILD_DIR/fuzz/corpus/TARGET (kept between runs), what it
# finds (crash-*, timeout-*, oom-*, leak-*) to BUILD_DIR/fuzz/findings/TARGET, and its log to
# BUILD_DIR/fuzz/logs/TARGET.log. An input it finds belongs under fuzz/regressions/TARGET
# once the fault is mended, so that `make test` replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
parallel=$3
shift 3
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

"$root/fuzz/seed_corpus.sh" "$build/fuzz/seeds" "$build/keldran" > /dev/null
mkdir -p "$build/fuzz/logs"

one() {
  local t=$1
  mkdir -p "$build/fuzz/corpus/$t" "$build/fuzz/findings/$t"
  local inputs=("$build/fuzz/corpus/$t" "$build/fuzz/seeds/$t")
  [ -d "$root/fuzz/regressions/$t" ] && inputs+=("$root/fuzz/regressions/$t")
  # The scratch folders of the runs go in memory when there is room there, and go away.
  local scratch
  scratch=$(mktemp -d "$(test -w /dev/shm && echo /dev/shm || echo /tmp)/keldran-fuzz.XXXXXX")
  # Output of the model (the console) is thrown away; libFuzzer's own report stays.
  local started=$SECONDS
  local marker=$scratch/started
  touch "$marker"
  TMPDIR=$scratch "$build/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
    -close_fd_mask=1 -print_final_stats=1 -dict="$root/fuzz/keldran.dict" -artifact_prefix="$build/fuzz/findings/$t/" \
    "${inputs[@]}" > "$build/fuzz/logs/$t.log" 2>&1 || true
  local found
  found=$(find "$build/fuzz/findings/$t" -type f -newer "$marker" | wc -l)
  rm -rf "$scratch"
  local execs
  execs=$(grep -m1 'stat::number_of_executed_units' "$build/fuzz/logs/$t.log" | awk '{print $2}')
  echo "$t: ${execs:-?} executions in $((SECONDS - started)) s, $found new findings ($build/fuzz/findings/$t)"
}
export -f one
export build seconds root
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'one {}'
