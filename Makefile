# Build, test and demonstrate keldran. `make test` is what CI runs.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all build test test-release test-asan demo bench fuzz clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-asan

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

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
	@grep 'PERCENT DISCREPANCY' $(DEMO_DIR)/wetdry.lst | tail -1 | \
	  awk '{print "final percent discrepancy: " $$4 " (cumulative volumes), " $$8 " (rates)"}'

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target $(patsubst bench/%.cpp,%,$(wildcard bench/*.cpp))

# Fuzzing with libFuzzer (clang from Debian: apt-get install clang libclang-rt-dev). Each
# target runs FUZZ_SECONDS, FUZZ_PARALLEL at once; FUZZ_TARGETS picks some (default: all).
# Findings land in $(FUZZ_BUILD)/fuzz/findings; see fuzz/run.sh.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_PARALLEL ?= 4
FUZZ_TARGETS ?=
fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDRAN_FUZZ=ON \
	  -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
