# Wraps CMake.  `make test` and `make run` do all set-up on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test run bench clean deps windows test-windows windows-deps windows-package

all: build

deps:
	@sh cmake/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The main job needs the library and the tool only, so a first run builds
# just those; `make build` and `make test` build everything.
run: $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target velmario || { echo "velmario was not built: see the CMake messages above (CLI11 is libcli11-dev)"; exit 1; }
	@$(BUILD)/tools/velmario/velmario demo

# Benchmarks beside the peers, built in Release in a build directory of their
# own; the table of ratios also goes to $(BUILD)/bench/report.md.
BENCH_BUILD ?= $(BUILD)/bench-release
BENCH_ARGS ?= --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
bench: | deps
	@sh cmake/install-deps.sh bench/packages.list
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target velmario_bench
	@mkdir -p $(BUILD)/bench
	$(BENCH_BUILD)/bench/velmario_bench --report=$(BUILD)/bench/report.md $(BENCH_ARGS)

# The 32-bit Windows DLL, cross-built with mingw-w64, and its test suite
# under Wine (in a network namespace with only loopback).  The DLL, its
# debug file, import libraries and .def go to $(WINDOWS_BUILD)/bin, the test
# programs and examples to $(WINDOWS_BUILD)/test-bin.  The C runtime is
# chosen with WINDOWS_CMAKE_FLAGS=-DVELMAR_WINDOWS_RUNTIME=ucrt (default),
# msvcrt or msvcr80 ... msvcr120 (a new build directory for each).
WINDOWS_BUILD ?= build-windows
WINDOWS_CMAKE_FLAGS ?=
windows-deps:
	@sh cmake/windows/install-deps.sh

$(WINDOWS_BUILD)/CMakeCache.txt: | windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain-i686-mingw-w64.cmake $(WINDOWS_CMAKE_FLAGS)

windows: $(WINDOWS_BUILD)/CMakeCache.txt
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

test-windows: windows
	sh cmake/windows/isolated.sh $(WINDOWS_BUILD) ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS) --timeout 300

# The release zip: $(WINDOWS_BUILD)/VelmarIO-2.0.0.0-win32-<runtime>.zip.
windows-package: windows
	cmake --build $(WINDOWS_BUILD) --target windows_package

clean:
	rm -rf $(BUILD)
