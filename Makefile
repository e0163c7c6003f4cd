# Build, test and demonstrate keldran. `make test` is what CI runs.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
# Debian's Python, where the packages the result tools need (numpy, pytest, matplotlib, vtk)
# are installed.
PYTHON ?= /usr/bin/python3

.PHONY: all build test test-release test-asan test-python demo bench package clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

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
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR) && cp examples/drying-rewetting/* $(DEMO_DIR)/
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

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
