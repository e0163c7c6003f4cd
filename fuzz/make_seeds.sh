#!/usr/bin/env bash
# Builds the seed inputs of every fuzz target from the bundled examples:
#   fuzz/make_seeds.sh KELDRAN_EXE OUT_DIR
# namefile and words take the name files and output control files; freeform and arrays the
# basic and flow package files; packages one deck per example (each package file after a
# line "%%KEY"); binary the head file of a run of each example; format a few records.
set -euo pipefail
exe=$(realpath "$1")
out=$2
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"/{namefile,words,freeform,arrays,packages,binary,format}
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
  rm -rf "$run"
done
printf '(1X,I4,3F10.2)\n  12      1.5      2.5e3    -0.125\n' > "$out/format/fixed"
printf "(1P,3G12.4,2(1X,A4)/(5X,10I3))\n 1.0E+00 99999.7 0.0999996 AB CD\n" > "$out/format/general"
printf "(20X,'TEXT',E12.4,:,4X)\n                      1.25E-07\n" > "$out/format/literal"
