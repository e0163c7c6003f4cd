#!/bin/sh
# Copies one example folder into another folder: the files examples/files.txt lists for it
# (the example as it ships). What runs of the example in its own folder left there
# (listings, results, pictures, a folder of exports) stays behind.
#   tests/tools/copy_example.sh examples/river-valley /tmp/rv
set -eu
src=${1:?example folder}
dst=${2:?target folder}
name=$(basename "$src")
list=$(dirname "$src")/files.txt
mkdir -p "$dst"
files=$(grep "^$name/" "$list" | sed "s|^$name/||") || {
  echo "copy_example.sh: $list lists no file of $name" >&2
  exit 1
}
for file in $files; do
  cp "$src/$file" "$dst/"
done
