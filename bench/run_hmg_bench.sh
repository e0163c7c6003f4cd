#!/bin/sh
# The multigrid solver against hypre called directly and against PCG2, on the bench
# generator's heterogeneous confined decks: per size, seconds per solve (the solve of the
# time step's system to closure) and iterations of
#   (a) hypre's PFMG-PCG called directly on the deck's system (hmg_direct_bench),
#   (b) keldran with HMG (PFMG), the solve phase of `keldran --timings`,
#   (c) keldran with PCG2, modified incomplete Cholesky,
# (a) and (b) on 1, 2, 4 and 8 ranks, (c) on one; then the ratios the solver is held to and
# the growth exponent of each between the first and the last size.
# The decks are steady, with sigma of ln T 1.5, unless GEN_ARGS gives the generator's seed,
# sigma and "steady" otherwise (GEN_ARGS="20261222 1.0" is its transient default deck);
# RANKS lists the rank counts.
# Usage: bench/run_hmg_bench.sh [BUILD_DIR] [SIZES...]   sizes are LAYERSxROWSxCOLUMNS
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
[ $# -gt 0 ] && shift
sizes=${*:-"8x354x354 8x707x707"}
ranks=${RANKS:-"1 2 4 8"}
gen_args=${GEN_ARGS:-"20261222 1.5 steady"}
cmake --build "$build" -j4 --target keldran gen_confined_deck hmg_direct_bench >/dev/null
work=${TMPDIR:-/tmp}/keldran-hmg-bench.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# Open MPI refuses to start as root unless told; this is said for these runs only.
mpirun="env OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 mpirun --oversubscribe --bind-to none"

# The solve seconds of a `keldran --timings` run, from its standard error.
solve_seconds() { awk '/^ *solve / { print $2 }' "$1"; }
# The inner iterations of the step, from the solver's summary lines in the listing.
total_iterations() { awk '/TOTAL ITERATIONS/ { s += $1 } END { print s + 0 }' "$1"; }

results=$work/results.txt
: >"$results"
for size in $sizes; do
  nl=${size%%x*}; rest=${size#*x}; nr=${rest%%x*}; nc=${rest#*x}
  cells=$((nl * nr * nc))
  dir=$work/$size
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$build/gen_confined_deck" "$dir" "$nl" "$nr" "$nc" $gen_args
  # Both solvers close on a head change of 1e-4 m and a residual of 0.01 m3/d.
  printf '%10d%10d%10d\n%10s%10s%10s%10d%10d%10d%10s\n' 50 2000 1 1.0E-04 1.0E-02 1.0 1 999 1 1.0 \
    >"$dir/model.pcg"
  printf '50 1000 PFMG\n1.0E-04 1.0E-02 999 1\n' >"$dir/model.hmg"
  for s in pcg hmg; do
    S=$(echo $s | tr a-z A-Z)
    sed -e "s/^SIP 19 model.sip/$S 19 model.$s/" -e "s/^LIST 6 model.lst/LIST 6 model-$s.lst/" \
      "$dir/model.nam" >"$dir/model-$s.nam"
  done
  cd "$dir"
  "$build/keldran" --timings model-pcg.nam >pcg.out 2>pcg.err
  echo "$size $cells c 1 $(solve_seconds pcg.err) $(total_iterations model-pcg.lst)" >>"$results"
  for n in $ranks; do
    if [ "$n" = 1 ]; then run=""; else run="$mpirun -np $n"; fi
    $run "$build/hmg_direct_bench" model.nam 1.0E-02 >direct.out 2>direct.err
    awk -v size="$size" -v cells="$cells" -v n="$n" \
      '/^direct/ { print size, cells, "a", n, $11, $13 }' direct.out >>"$results"
    $run "$build/keldran" --timings model-hmg.nam >hmg.out 2>hmg.err
    echo "$size $cells b $n $(solve_seconds hmg.err) $(total_iterations model-hmg.lst)" >>"$results"
  done
  cd "$here"
done

awk '
  { key = $3 " " $4; t[$1, key] = $5; it[$1, key] = $6; n[$1] = $2
    if (!($1 in seen)) { seen[$1] = 1; order[++count] = $1 }
    if (!(key in kseen)) { kseen[key] = 1; keys[++kc] = key } }
  END {
    name["a"] = "(a) hypre PFMG-PCG direct"; name["b"] = "(b) keldran HMG (PFMG)"
    name["c"] = "(c) keldran PCG2 MIC"
    printf "%-28s %5s", "solver", "ranks"
    for (s = 1; s <= count; ++s) printf " %14s %6s", order[s] " s", "iters"
    printf " %9s\n", "exponent"
    for (q = 1; q <= kc; ++q) {
      split(keys[q], kk, " ")
      printf "%-28s %5d", name[kk[1]], kk[2]
      for (s = 1; s <= count; ++s) printf " %14.3f %6d", t[order[s], keys[q]], it[order[s], keys[q]]
      lo = order[1]; hi = order[count]
      if (count > 1 && t[lo, keys[q]] > 0)
        printf " %9.2f", log(t[hi, keys[q]] / t[lo, keys[q]]) / log(n[hi] / n[lo])
      printf "\n"
    }
    printf "\n"
    for (s = 1; s <= count; ++s) {
      z = order[s]
      printf "%s (%d cells): (b)/(a) on 1 rank %.2f (target <= 1.10); (c)/(b) %.2f (target >= 2.5)",
        z, n[z], t[z, "b 1"] / t[z, "a 1"], t[z, "c 1"] / t[z, "b 1"]
      if (t[z, "b 8"] > 0) printf "; (b) 1 rank / 8 ranks %.2f (target >= 3 at 4e6 cells)", t[z, "b 1"] / t[z, "b 8"]
      printf "\n"
    }
  }' "$results"
