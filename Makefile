# The two commands for a newcomer: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE ?=
CMAKE_FLAGS ?=

.PHONY: all setup configure build test run bench clean demo-clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DNORVIK_SANITIZE="$(SANITIZE)" $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Builds and runs every test.
test: build
	@cd $(BUILD) && ctest -j$(JOBS) --output-on-failure --timeout 600

# Builds the program folder alone (not the tests) and runs the viewer on demo recordings
# (recorded once into $(BUILD)/demo) beside the host simulator; without a display, a scripted
# tour under a private Xvfb saves screenshots; then one camera of every codec is exported and
# checked with the ffmpeg tool.
run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target programs
	@bash scripts/run.sh $(BUILD)

# Runs the benchmarks and prints their figures.
bench: build
	@bash scripts/bench.sh $(BUILD)

# Removes the demo recordings; the next `make run` records a fresh set.
demo-clean:
	rm -rf $(BUILD)/demo

clean:
	rm -rf $(BUILD)
