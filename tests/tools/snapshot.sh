#!/bin/sh
# Writes every output file of the bundled examples and of the test suite into one folder, so
# that the outputs of two builds can be compared byte for byte with `diff -r`:
#   tests/tools/snapshot.sh build /tmp/before   (on the old code)
#   tests/tools/snapshot.sh build /tmp/after    (on the new code)
#   diff -r /tmp/before /tmp/after
# Paths of the test folders carry the process number; it is replaced by PID in the tests'
# text files, and their trailing blanks (which pad such paths to a width) are dropped.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
out=${2:?output folder}
rm -rf "$out" && mkdir -p "$out/examples" "$out/tests"
out=$(cd "$out" && pwd)

for nam in "$here"/examples/*/*.nam; do
  name=$(basename "$(dirname "$nam")")-$(basename "$nam" .nam)
  mkdir -p "$out/examples/$name"
  sh "$here/tests/tools/copy_example.sh" "$(dirname "$nam")" "$out/examples/$name"
  (cd "$out/examples/$name" && "$build/keldran" "$(basename "$nam")" >console.txt 2>&1; echo "status $?" >>console.txt)
done

(cd "$build" && KELDRAN_KEEP_TEST_FILES="$out/tests" ctest -j "$(nproc)" >/dev/null 2>&1) || true
find "$out/tests" -type f | while read -r f; do
  if grep -Iq . "$f" 2>/dev/null; then
    sed -i 's/keldran-test-[0-9]*-/keldran-test-PID-/g; s/ *$//' "$f"
  fi
done
echo "snapshot in $out: $(find "$out" -type f | wc -l) files"
