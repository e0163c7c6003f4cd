#!/bin/sh
# Runs keldran --timings on generated heterogeneous confined decks of about 1e5, 1e6 and
# 4e6 cells and prints, per size, the SIP iterations, the seconds, the nanoseconds per cell
# per iteration of formulate and of solve, and the peak memory beside the work array's bytes.
# Usage: bench/run_bench.sh [BUILD_DIR] [SIZES...]   sizes are LAYERSxROWSxCOLUMNS
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
[ $# -gt 0 ] && shift
sizes=${*:-"4x158x158 4x500x500 16x500x500"}
cmake --build "$build" -j4 --target keldran gen_confined_deck >/dev/null
work=${TMPDIR:-/tmp}/keldran-bench.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

printf '%-12s %9s %6s %9s %12s %12s %10s %10s %10s\n' cells size iters seconds \
  'formulate' 'solve' 'peak MiB' 'X MiB' 'over MiB'
printf '%-12s %9s %6s %9s %12s %12s\n' '' '' '' '' 'ns/cell/it' 'ns/cell/it'
for size in $sizes; do
  nl=${size%%x*}; rest=${size#*x}; nr=${rest%%x*}; nc=${rest#*x}
  dir=$work/$size
  mkdir -p "$dir"
  "$build/gen_confined_deck" "$dir" "$nl" "$nr" "$nc"
  (cd "$dir" && /usr/bin/time -v "$build/keldran" --timings model.nam >stdout.txt 2>stderr.txt) || {
    echo "keldran failed for $size:"; tail -20 "$dir/stderr.txt"; tail -20 "$dir/model.lst"; exit 1; }
  cells=$((nl * nr * nc))
  # The last usage line of the listing gives the cells of X in use.
  xcells=$(grep 'ELEMENTS OF X ARRAY USED OUT OF' "$dir/model.lst" | tail -1 | awk '{print $1}')
  awk -v cells="$cells" -v size="$size" -v xcells="$xcells" '
    /^ *formulate / { formulate = $2 }
    /^ *solve / { solve = $2 }
    /^ *total / { total = $2 }
    /^ *solver iterations/ { iters = $3 }
    /Maximum resident set size/ { peak = $6 }
    END {
      x = xcells * 4 / 1048576; p = peak / 1024
      printf "%-12d %9s %6d %9.3f %12.2f %12.2f %10.1f %10.1f %10.1f\n", cells, size, iters, total,
        formulate * 1e9 / cells / iters, solve * 1e9 / cells / iters, p, x, p - x
    }' "$dir/stderr.txt"
done
