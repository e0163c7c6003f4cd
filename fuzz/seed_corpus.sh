#!/usr/bin/env bash
# Builds the seed corpus of every fuzz target from the example decks, plus the hand-made
# seeds of fuzz/seeds: seed_corpus.sh OUT_DIR KELDRAN_EXE
# A package target's input is one byte that picks the deck file (its place in the target's
# table of cases) followed by the file's text.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
ex=$root/examples

rm -rf "$out"
mkdir -p "$out"

# seed TARGET CASE FILE: the case byte, then the file.
seed() {
  mkdir -p "$out/$1"
  { printf "\\$(printf '%03o' "$2")"; cat "$3"; } > "$out/$1/$2-$(basename "$3")"
}
# plain TARGET FILE: the file as it is.
plain() {
  mkdir -p "$out/$1"
  cp "$2" "$out/$1/$(basename "$2")"
}

seed fuzz_basic 0 "$ex/drying-rewetting/wetdry.bas"
seed fuzz_basic 1 "$ex/drying-rewetting/wetdry.oc"
seed fuzz_basic 2 "$ex/river-valley/valley.bas"
seed fuzz_basic 3 "$ex/river-valley/valley.oc"
seed fuzz_basic 4 "$ex/radial-well/radial.bas"
seed fuzz_basic 5 "$ex/radial-well/radial.oc"

seed fuzz_flow 0 "$ex/drying-rewetting/wetdry.bcf"
seed fuzz_flow 1 "$ex/regional-steady/regional.bcf"
seed fuzz_flow 2 "$ex/river-valley/valley.bcf"
seed fuzz_flow 3 "$ex/radial-well/radial.gfd"

i=0
for f in wel drn riv ghb rch evt; do
  seed fuzz_boundary $i "$ex/river-valley/valley.$f"
  i=$((i + 1))
done
seed fuzz_boundary 6 "$ex/radial-well/radial.wel"

seed fuzz_solver 0 "$ex/drying-rewetting/wetdry.sip"
seed fuzz_solver 1 "$ex/radial-well/radial.de4"
seed fuzz_solver 4 "$ex/radial-well/radial.de4"

for f in "$ex"/*/*.nam; do plain fuzz_namefile "$f"; done
# The word reader takes keyword lines: name files and output control.
for f in "$ex"/*/*.nam "$ex"/*/*.oc; do seed fuzz_words 3 "$f"; done

# Every format of the examples' control records, over a data line of the deck it is from.
n=0
for f in "$ex"/*/*.bas "$ex"/*/*.bcf "$ex"/*/*.gfd "$ex"/*/*.rch "$ex"/*/*.evt; do
  { grep -o '([^)]*)' "$f" || true; } | sort -u | while read -r format; do
    n=$((n + 1))
    mkdir -p "$out/fuzz_format"
    { echo "$format"; grep -m1 '[0-9][.][0-9]' "$f" || true; } > "$out/fuzz_format/$(basename "$f")-$n"
  done
done

# Binary records as the program writes them: the heads and the cell-by-cell flows of a run.
run=$(mktemp -d)
cp "$ex"/river-valley/* "$run"/
(cd "$run" && "$exe" valley-steady.nam > /dev/null) || true
mkdir -p "$out/fuzz_binary"
for f in "$run"/*.hds "$run"/*.cbc; do
  if [ -s "$f" ]; then head -c 8192 "$f" > "$out/fuzz_binary/$(basename "$f")"; fi
done
rm -rf "$run"

# The hand-made seeds: what no example holds (other solvers, free form, array control
# records in every form, short binary records).
for dir in "$root"/fuzz/seeds/*/; do
  target=$(basename "$dir")
  mkdir -p "$out/$target"
  cp "$dir"/* "$out/$target/"
done
for target in "$out"/*/; do
  echo "$(basename "$target"): $(ls "$target" | wc -l) seeds"
done
