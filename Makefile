# The two commands for a newcomer: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE ?=
CMAKE_FLAGS ?=

.PHONY: all setup configure build test run bench clean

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

# Builds and runs the viewer beside the host simulator (under a private Xvfb, with a
# screenshot, when there is no display).
run: build
	@bash scripts/run.sh $(BUILD)

# Runs the benchmarks and prints their figures.
bench: build
	@bash scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
