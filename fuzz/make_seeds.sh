#!/usr/bin/env bash
# Builds the seed inputs of every fuzz target from the bundled examples:
#   fuzz/make_seeds.sh KELDRAN_EXE OUT_DIR
# namefile and words take the name files and output control files; freeform and arrays the
# basic and flow package files; packages one deck per example (each package file after a
# line "%%KEY"); restart the decks with transient leakage (reading back the restart record of
# a run) or a link file; binary the head file of a run of each example; format a few records;
# hmg a few multigrid solver inputs.
set -euo pipefail
exe=$(realpath "$1")
out=$2
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"/{namefile,words,freeform,arrays,packages,binary,format,restart,hmg}
for nam in "$root"/examples/*/*.nam; do
  dir=$(dirname "$nam")
  base=$(basename "$dir")-$(basename "$nam" .nam)
  cp "$nam" "$out/namefile/$base.nam"
  cp "$nam" "$out/words/$base.nam"
  deck="$out/packages/$base.deck"
  : > "$deck"
  while read -r key unit file _; do
    case "$key" in
      ''|'#'*|LIST|DATA*) continue ;;
    esac
    if [ -f "$dir/$file" ]; then
      printf '%%%%%s\n' "$key" >> "$deck"
      cat "$dir/$file" >> "$deck"
      case "$key" in
        OC) cp "$dir/$file" "$out/words/$base.oc" ;;
        BAS|BCF) cp "$dir/$file" "$out/freeform/$base.${key,,}"
                 cp "$dir/$file" "$out/arrays/$base.${key,,}" ;;
      esac
    fi
  done < "$nam"
  run=$(mktemp -d)
  sh "$root/tests/tools/copy_example.sh" "$dir" "$run"
  (cd "$run" && "$exe" "$(basename "$nam")" > /dev/null 2>&1 || true)
  for hds in "$run"/*.hds; do
    [ -f "$hds" ] && head -c 4096 "$hds" > "$out/binary/$base.hds"
  done
  # restart: the deck with the link file the target adds; a deck whose transient leakage
  # saves a restart record reads that record back on unit 51 (field 5 of record 1).
  if grep -q '^TLK ' "$nam"; then
    sed '/^%%TLK$/{n;s/^\(.\{40\}\).\{0,10\}/\1        51/}' "$deck" > "$out/restart/$base.deck"
    printf '%%%%RESTART\n' >> "$out/restart/$base.deck"
    cat "$run"/*.rst >> "$out/restart/$base.deck"
  elif grep -q '^LMT ' "$nam"; then
    cp "$deck" "$out/restart/$base.deck"
  fi
  rm -rf "$run"
done
printf '20 100 PFMG\n1.0E-05 1.0E-03 1 0\n' > "$out/hmg/pfmg"
printf '50,30,amg\n1e-4 1e-2 0 1\n7 7 BOOMERAMG\n0.5 0.5 3 2\n' > "$out/hmg/amg"
printf '20 100 SMOOTH\n1.0E-05 1.0E-03 1 0\n' > "$out/hmg/method"
printf '20 100\n0.0 1.0E-03 1 0\n' > "$out/hmg/closure"
printf '(1X,I4,3F10.2)\n  12      1.5      2.5e3    -0.125\n' > "$out/format/fixed"
printf "(1P,3G12.4,2(1X,A4)/(5X,10I3))\n 1.0E+00 99999.7 0.0999996 AB CD\n" > "$out/format/general"
printf "(20X,'TEXT',E12.4,:,4X)\n                      1.25E-07\n" > "$out/format/literal"
