# make test  - install what is missing, build, run every C++ and Python test
# make demo  - install what is missing, install the package (one compile, in pip), run Cadentia on a sample library
# make bench - build and run the benchmarks, ending with one FIGURE line each and the figures
#              outside their limits; fails when there is one, read again twice more (a figure
#              that needs idle cores is compared only when the load allows, and the load is printed)
# make bench-check - build the benchmarks beside the tests and run each once at the small scale:
#              their own checks, no figures (CI)
# make sanitize-check - compile the sanitizer build's test code with its compiler, for syntax
#              and warnings only (CI)
PYTHON ?= python3
JOBS ?= $(shell nproc)
BUILD ?= build/release
BENCH_BUILD ?= build/bench
SAN_BUILD ?= build/sanitize
GENERATOR := -G Ninja
# Paths under the checkout reach the compiler cache relative, so every clone shares it.
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: deps build test demo bench bench-check sanitize sanitize-check sanitize-configure clean

deps:
	@PYTHON=$(PYTHON) bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DCADENTIA_PYTHON=ON -DPython_EXECUTABLE=$$(command -v $(PYTHON)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	PYTHONPATH=$(CURDIR)/$(BUILD)/src/python:$(CURDIR)/python $(PYTHON) -m pytest -q tests/python

sanitize: sanitize-configure
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure

sanitize-check: sanitize-configure
	@bash scripts/check-sanitize-build $(SAN_BUILD) $(JOBS)

sanitize-configure: deps
	@cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DCADENTIA_SANITIZE=ON >/dev/null

bench-check: build
	@cmake -S . -B $(BUILD) -DCADENTIA_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@bash scripts/run-benchmarks $(BUILD) --checks

# The demo runs the installed package only: pip compiles the tree in build/wheel, so the tests'
# build of `make build` would compile it a second time for nothing.
demo: deps
	@PYTHON=$(PYTHON) bash scripts/demo

bench: deps
	@cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DCADENTIA_TESTS=OFF -DCADENTIA_BENCH=ON -DCADENTIA_PYTHON=ON -DPython_EXECUTABLE=$$(command -v $(PYTHON)) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash scripts/run-benchmarks $(BENCH_BUILD)

clean:
	rm -rf build
