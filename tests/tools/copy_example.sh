#!/bin/sh
# Copies the deck of one example folder into another folder: its README, its settings file,
# its name files and every input file they name. What runs of the example in its own folder
# left there (listings, results, pictures, a folder of exports) stays behind.
#   tests/tools/copy_example.sh examples/river-valley /tmp/rv
set -eu
src=${1:?example folder}
dst=${2:?target folder}
mkdir -p "$dst"
for f in README.md keldran.ini; do
  if [ -f "$src/$f" ]; then cp "$src/$f" "$dst/"; fi
done
for nam in "$src"/*.nam; do
  cp "$nam" "$dst/"
  # The file of every line whose type is a package's input: not the listing, not a data
  # file (read or written), not the link file (written).
  tr -d '\r' < "$nam" | awk -F'[ \t,]+' '
    { sub(/^[ \t]+/, "") }
    $0 == "" || substr($0, 1, 1) == "#" { next }
    { type = toupper($1) }
    type == "LIST" || type ~ /^DATA/ || type == "LMT" { next }
    NF >= 3 { print $3 }' | while read -r file; do
    cp "$src/$file" "$dst/"
  done
done
