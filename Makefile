# Build, test and demonstrate keldran. `make check` (tools/check.sh) installs the Debian
# packages a fresh machine lacks and runs `make test`; it is what CI runs. JOBS=n builds and
# tests on n cores (all of them by default).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# `make fuzz` runs every target for FUZZ_SECONDS, FUZZ_JOBS targets at a time.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 4
FUZZ_TARGETS = namefile format freeform words arrays binary packages restart hmg

# Debian's Python, where the packages the result tools need (numpy, pytest, matplotlib, vtk)
# are installed.
PYTHON ?= /usr/bin/python3

.PHONY: all build check test test-release test-asan test-python demo bench package fuzz fuzz-build clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

check:
	sh tools/check.sh

test: test-release test-python test-asan

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The Python result readers, exporters and pictures, on runs of the examples by the release
# build.
test-python: build
	PYTHONDONTWRITEBYTECODE=1 KELDRAN_EXE=$(abspath $(BUILD))/keldran $(PYTHON) -m pytest -q -rs -p no:cacheprovider python/tests

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDRAN_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Runs the bundled transient example, in which upper cells dry out and re-wet, in a copy
# under the build folder.
DEMO_DIR = $(BUILD)/demo
demo: build
	rm -rf $(DEMO_DIR) && sh tests/tools/copy_example.sh examples/drying-rewetting $(DEMO_DIR)
	cd $(DEMO_DIR) && ../keldran wetdry.nam > console.txt
	@echo "listing file: $(DEMO_DIR)/wetdry.lst"
	@echo "head file:    $(DEMO_DIR)/wetdry.hds"
	@echo "budget table: $(DEMO_DIR)/wetdry.budget.csv"
	@echo "description:  $(DEMO_DIR)/wetdry.run.json"
	@grep 'PERCENT DISCREPANCY' $(DEMO_DIR)/wetdry.lst | tail -1 | \
	  awk '{print "final percent discrepancy: " $$4 " (cumulative volumes), " $$8 " (rates)"}'

# The Debian package of the program and the Python package.
package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target $(patsubst bench/%.cpp,%,$(wildcard bench/*.cpp))

# libFuzzer programs built with clang; each grows its corpus in $(FUZZ_BUILD)/corpus/<target>
# from the seeds that fuzz/make_seeds.sh makes of the examples in $(FUZZ_BUILD)/seeds/<target>, and writes what it finds to $(FUZZ_BUILD)/findings/<target>/.
# A finding is kept by copying it to fuzz/regressions/<target>/, which `make test` runs.
# The fuzz programs run every deck in one process, so they are built without MPI and HMG.
fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKELDRAN_FUZZ=ON -DBUILD_TESTING=OFF -DKELDRAN_WITH_HYPRE=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: build fuzz-build
	@mkdir -p $(FUZZ_BUILD)/logs
	@bash fuzz/make_seeds.sh $(BUILD)/keldran $(FUZZ_BUILD)/seeds
	@printf '%s\n' $(FUZZ_TARGETS) | xargs -P $(FUZZ_JOBS) -I{} sh -c '\
	  mkdir -p $(FUZZ_BUILD)/corpus/{} $(FUZZ_BUILD)/findings/{} && \
	  $(FUZZ_BUILD)/fuzz_{} -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_BUILD)/findings/{}/ $(FUZZ_BUILD)/corpus/{} $(FUZZ_BUILD)/seeds/{} \
	    > $(FUZZ_BUILD)/logs/{}.log 2>&1; \
	  echo "{}: $$(grep -E "^(#[0-9]+|Done)" $(FUZZ_BUILD)/logs/{}.log | tail -1)"; \
	  ls $(FUZZ_BUILD)/findings/{}'

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
