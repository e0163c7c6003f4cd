#!/bin/sh
# The size of the run description of a large model and the time the Python reader takes
# over it: the bench generator's deck of LAYERSxROWSxCOLUMNS cells (default 8x354x354, about
# 10^6) is run once; then the description's and its companion file's sizes, and the best of
# five timings of keldran.read_run and of loading IBOUND from the companion file.
# Usage: bench/run_description_bench.sh [BUILD_DIR] [LAYERSxROWSxCOLUMNS]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
size=${2:-8x354x354}
cmake --build "$build" -j4 --target keldran gen_confined_deck >/dev/null
work=${TMPDIR:-/tmp}/keldran-description-bench.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
"$build/gen_confined_deck" "$work" $(echo "$size" | tr x ' ') >/dev/null
# The run may end without convergence (status 2): its description is written all the same.
(cd "$work" && "$build/keldran" model.nam >/dev/null 2>&1) || true
PYTHONPATH="$here/python" /usr/bin/python3 - "$work" "$size" <<'PY'
import os, sys, time
import keldran
work, size = sys.argv[1], sys.argv[2]
path = os.path.join(work, "model.run.json")
companion = os.path.join(work, "model.run.bin")
read, load = [], []
for _ in range(5):
    t0 = time.perf_counter(); run = keldran.read_run(path); t1 = time.perf_counter()
    run.ibound; t2 = time.perf_counter()
    read.append(t1 - t0); load.append(t2 - t1)
cells = 1
for n in size.split("x"):
    cells *= int(n)
print(f"{size} ({cells} cells): description {os.path.getsize(path)} bytes, companion "
      f"{os.path.getsize(companion) if os.path.exists(companion) else 0} bytes; "
      f"read_run {min(read) * 1e3:.2f} ms, IBOUND {min(load) * 1e3:.2f} ms (best of 5)")
PY
