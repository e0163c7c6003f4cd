#!/bin/sh
# The multigrid solver HMG (its default, adaptive method) against PCG2 and against hypre's
# PFMG-PCG called directly, on the bench generator's decks:
#   confined-250k      8 x 177 x 177, 50 constant steps
#   confined-250k-grow 8 x 177 x 177, 50 steps growing 1.1 times
#   confined-1m        8 x 354 x 354, 50 constant steps
#   confined-1m-grow   8 x 354 x 354, 50 steps growing 1.1 times
#   convertible        3 x 300 x 300 water-table layers with wetting, wells on for 25 steps
#                      and off for 25 (several outer iterations a step)
#   steady-1m          8 x 354 x 354 steady, sigma of ln T 1.5
#   steady-8m          8 x 1000 x 1000 steady, sigma of ln T 1.5
# Per deck and round, in turn: PCG2 (modified incomplete Cholesky) on one process, HMG on one
# process, HMG on $RANKS ranks, and on the steady decks hypre's PFMG-PCG called directly
# (hmg_direct_bench) on one process and on $RANKS ranks. Each figure is the median over the
# rounds (ROUNDS, default 3); the runs of one round follow each other, so that a change in
# the machine's load falls on all of them alike. Whole-run seconds are the wall time of the
# whole command (the launcher included); solve seconds are the solve phase of
# `keldran --timings` and, for the direct calls, hypre's setup and solve.
# Also printed: the deck reading speed (text bytes over the read-prepare phase of the PCG2
# run), the peak memory per cell of PCG2 and of HMG on one process, and the machine's load
# average at the start and end of every round (the runs on several ranks need that many
# free cores to mean anything).
# Usage: bench/run_hmg_bench.sh [BUILD_DIR] [DECK...]   (default: every deck above)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
[ $# -gt 0 ] && shift
decks=${*:-"confined-250k confined-250k-grow confined-1m confined-1m-grow convertible steady-1m steady-8m"}
ranks=${RANKS:-8}
rounds=${ROUNDS:-3}
cmake --build "$build" -j4 --target keldran gen_confined_deck hmg_direct_bench >/dev/null
work=${TMPDIR:-/tmp}/keldran-hmg-bench.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# Open MPI refuses to start as root unless told; this is said for these runs only.
mpirun="env OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 mpirun --oversubscribe --bind-to none"
results=$work/results.txt
: >"$results"

# The generator's arguments of each deck: LAYERS ROWS COLUMNS SEED SIGMA [options].
deck_args() {
  case $1 in
  confined-250k) echo "8 177 177 20261222 1.0 steps=50" ;;
  confined-250k-grow) echo "8 177 177 20261222 1.0 steps=50 multiplier=1.1" ;;
  confined-1m) echo "8 354 354 20261222 1.0 steps=50" ;;
  confined-1m-grow) echo "8 354 354 20261222 1.0 steps=50 multiplier=1.1" ;;
  convertible) echo "3 300 300 20261222 1.0 steps=25 convertible" ;;
  steady-1m) echo "8 354 354 20261222 1.5 steady" ;;
  steady-8m) echo "8 1000 1000 20261222 1.5 steady" ;;
  *) echo "run_hmg_bench.sh: unknown deck $1" >&2; exit 1 ;;
  esac
}

now() { date +%s.%N; }
# A figure of `keldran --timings` from its standard error.
timing() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
inner() { awk '/TOTAL ITERATIONS/ { s += $1 } END { print s + 0 }' "$1"; }

# record DECK KIND NAME VALUE
record() { echo "$1 $2 $3 $4" >>"$results"; }

# run_keldran DECK KIND LAUNCH NAMEFILE LISTING
run_keldran() {
  t0=$(now)
  /usr/bin/time -f "%M" -o rss.txt $3 "$build/keldran" --timings "$4" >out.txt 2>err.txt
  t1=$(now)
  record "$1" "$2" whole "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
  record "$1" "$2" solve "$(timing solve err.txt)"
  record "$1" "$2" read "$(timing readPrepare err.txt)"
  record "$1" "$2" inner "$(inner "$5")"
  # Peak memory of the process timed: the launcher's own under mpirun, so only one process.
  [ -z "$3" ] && record "$1" "$2" rsskb "$(tail -n 1 rss.txt)"
  return 0
}

run_direct() {
  $3 "$build/hmg_direct_bench" model.nam 1.0E-02 >direct.out 2>direct.err
  record "$1" "$2" solve "$(awk '/^direct/ { print $11 }' direct.out)"
  record "$1" "$2" inner "$(awk '/^direct/ { print $13 }' direct.out)"
}

for deck in $decks; do
  dir=$work/$deck
  mkdir -p "$dir"
  # shellcheck disable=SC2046
  "$build/gen_confined_deck" "$dir" $(deck_args "$deck")
  # Both solvers close on a head change of 1e-4 m and a residual of 0.01 m3/d.
  printf '%10d%10d%10d\n%10s%10s%10s%10d%10d%10d%10s\n' 50 2000 1 1.0E-04 1.0E-02 1.0 1 999 1 1.0 \
    >"$dir/model.pcg"
  printf '50 1000 ADAPTIVE\n1.0E-04 1.0E-02 999 1\n' >"$dir/model.hmg"
  for s in pcg hmg; do
    S=$(echo $s | tr a-z A-Z)
    sed -e "s/^SIP 19 model.sip/$S 19 model.$s/" -e "s/^LIST 6 model.lst/LIST 6 model-$s.lst/" \
      "$dir/model.nam" >"$dir/model-$s.nam"
  done
  cells=$(echo $(deck_args "$deck") | awk '{ print $1 * $2 * $3 }')
  bytes=$(cat "$dir"/model.bas "$dir"/model.bcf | wc -c)
  record "$deck" info cells "$cells"
  record "$deck" info bytes "$bytes"
done

load() { awk '{ print $1 }' /proc/loadavg; }
r=1
while [ $r -le "$rounds" ]; do
  echo "round $r load $(load)" >>"$work/loads.txt"
  for deck in $decks; do
    cd "$work/$deck"
    run_keldran "$deck" pcg "" model-pcg.nam model-pcg.lst
    run_keldran "$deck" hmg1 "" model-hmg.nam model-hmg.lst
    run_keldran "$deck" hmgN "$mpirun -np $ranks" model-hmg.nam model-hmg.lst
    case $deck in
    steady-*)
      run_direct "$deck" direct1 ""
      run_direct "$deck" directN "$mpirun -np $ranks"
      ;;
    esac
    cd "$here"
  done
  echo "round $r load $(load) at its end" >>"$work/loads.txt"
  echo "round $r of $rounds done" >&2
  r=$((r + 1))
done
echo "load average (1 minute) of the machine:"
cat "$work/loads.txt"
echo

awk -v ranks="$ranks" '
  function median(key,   n, i, j, t, v) {
    n = split(vals[key], v, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n == 0 ? 0 : (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2)
  }
  { key = $1 " " $2 " " $3; vals[key] = vals[key] " " $4
    if (!($1 in seen)) { seen[$1] = 1; order[++count] = $1 } }
  END {
    printf "medians of the rounds; HMG is the adaptive method; N = %d ranks\n\n", ranks
    printf "%-19s %9s %10s %9s %9s %10s %9s %9s\n", "deck", "cells", "PCG2 s", "HMG1/PCG2", "HMGN/PCG2",
      "HMG1/HMGN", "PCG2 inner", "HMG inner"
    for (d = 1; d <= count; ++d) {
      z = order[d]; p = median(z " pcg whole"); h1 = median(z " hmg1 whole"); hn = median(z " hmgN whole")
      printf "%-19s %9d %10.2f %9.2f %9.2f %10.2f %9d %9d\n", z, median(z " info cells"), p,
        (p > 0 ? h1 / p : 0), (p > 0 ? hn / p : 0), (hn > 0 ? h1 / hn : 0), median(z " pcg inner"),
        median(z " hmg1 inner")
    }
    printf "\nsolve phase against hypre called directly (steady decks)\n"
    printf "%-19s %10s %10s %10s %10s %10s %10s\n", "deck", "direct1 s", "HMG1 s", "HMG1/dir1",
      "directN s", "HMGN s", "HMGN/dirN"
    for (d = 1; d <= count; ++d) {
      z = order[d]; a1 = median(z " direct1 solve"); if (a1 == 0) continue
      b1 = median(z " hmg1 solve"); an = median(z " directN solve"); bn = median(z " hmgN solve")
      printf "%-19s %10.3f %10.3f %10.2f %10.3f %10.3f %10.2f\n", z, a1, b1, b1 / a1, an, bn,
        (an > 0 ? bn / an : 0)
    }
    printf "\nreading and preparing the deck (the read-prepare phase of PCG2), and peak memory (one process)\n"
    printf "%-19s %10s %12s %12s %14s %14s\n", "deck", "text MB", "read s", "MB/s", "PCG2 B/cell",
      "HMG B/cell"
    for (d = 1; d <= count; ++d) {
      z = order[d]; c = median(z " info cells"); b = median(z " info bytes"); rd = median(z " pcg read")
      printf "%-19s %10.1f %12.4f %12.0f %14.0f %14.0f\n", z, b / 1e6, rd, (rd > 0 ? b / 1e6 / rd : 0),
        median(z " pcg rsskb") * 1024 / c, median(z " hmg1 rsskb") * 1024 / c
    }
  }' "$results"
