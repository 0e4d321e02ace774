# Wraps CMake.  `make test` and `make run` do all set-up on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# cmake --build runs make below this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all build test run bench clean deps windows test-windows windows-deps package windows-package i386-deps i386 test-i386

all: build

# What the Linux build, its tests and the tool need (Debian packages); each
# list is installed on its own, and a package that cannot be installed stops
# the command before anything is built.  The Windows list is installed by
# the Windows targets only.
LINUX_PACKAGES = cmake/packages/base.list cmake/packages/doc.list cmake/packages/tool.list
deps:
	@sh cmake/install-deps.sh $(LINUX_PACKAGES)

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# After the run, why each skipped test was skipped (ctest names them only).
test: build
	@sh cmake/run-tests.sh $(BUILD) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# The main job needs the library and the tool only, so a first run builds
# just those; `make build` and `make test` build everything.
run: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target velmario
	@$(BUILD)/tools/velmario/velmario demo

# Benchmarks beside the peers, built in Release in a build directory of their
# own; the table of ratios also goes to $(BUILD)/bench/report.md.
BENCH_BUILD ?= $(BUILD)/bench-release
BENCH_ARGS ?= --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
bench: deps
	@sh cmake/install-deps.sh bench/packages.list --optional bench/peers.list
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
# WINDOWS_ARCH=x86_64 builds the 64-bit DLL instead (default i686), in
# build-windows64 unless WINDOWS_BUILD says otherwise, tested under 64-bit
# Wine.
WINDOWS_ARCH ?= i686
ifeq ($(WINDOWS_ARCH),x86_64)
WINDOWS_BUILD ?= build-windows64
else ifeq ($(WINDOWS_ARCH),i686)
WINDOWS_BUILD ?= build-windows
else
$(error WINDOWS_ARCH is i686 (the 32-bit DLL) or x86_64 (the 64-bit one), not $(WINDOWS_ARCH))
endif
WINDOWS_CMAKE_FLAGS ?=
windows-deps:
	@sh cmake/windows/install-deps.sh

$(WINDOWS_BUILD)/CMakeCache.txt: | windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain-$(WINDOWS_ARCH)-mingw-w64.cmake $(WINDOWS_CMAKE_FLAGS)

windows: $(WINDOWS_BUILD)/CMakeCache.txt
	@grep -q '^CMAKE_TOOLCHAIN_FILE:.*toolchain-$(WINDOWS_ARCH)-mingw-w64\.cmake$$' $(WINDOWS_BUILD)/CMakeCache.txt || \
	  { echo "$(WINDOWS_BUILD) is a build of another architecture than WINDOWS_ARCH=$(WINDOWS_ARCH): name another WINDOWS_BUILD"; exit 1; }
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

test-windows: windows
	@sh cmake/run-tests.sh $(WINDOWS_BUILD) sh cmake/windows/isolated.sh $(WINDOWS_BUILD) \
	  ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS) --timeout 300

# The library, the tool and the whole suite built for 32-bit Linux (i386,
# gcc -m32 with the i386 architecture's libraries, which the target
# installs itself) in $(I386_BUILD), and the suite run there.
I386_BUILD ?= build-i386
I386_CMAKE_FLAGS ?=
i386-deps: deps
	@sh cmake/i386/install-deps.sh

$(I386_BUILD)/CMakeCache.txt: | i386-deps
	cmake -S . -B $(I386_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/i386/toolchain-i386-linux.cmake $(I386_CMAKE_FLAGS)

i386: i386-deps $(I386_BUILD)/CMakeCache.txt
	cmake --build $(I386_BUILD) -j $(JOBS)

test-i386: i386
	@sh cmake/run-tests.sh $(I386_BUILD) ctest --test-dir $(I386_BUILD) --output-on-failure -j $(JOBS) --timeout 300

# Debian packages of the library, its development files and the tool, with
# their -dbgsym packages, the source package, .changes and .buildinfo, in
# $(BUILD)/packages: dpkg-buildpackage on a clean export of the commit
# (debian/, cmake/deb/build.sh), working in $(PACKAGE_BUILD).  As root it
# installs what it needs first, debian/control's Build-Depends included.
# MAINTAINER="Name <address>" sets the Maintainer field; DEB_HOST_ARCH=i386
# cross-builds.  .ci/deb-check.sh installs and tries the packages.
PACKAGE_BUILD ?= $(BUILD)/deb
MAINTAINER ?=
DEB_HOST_ARCH ?=
package:
	@sh cmake/install-deps.sh cmake/deb/packages.list
	VELMAR_MAINTAINER="$(MAINTAINER)" VELMAR_DEB_HOST_ARCH="$(DEB_HOST_ARCH)" \
	  sh cmake/deb/build.sh $(PACKAGE_BUILD) $(BUILD)/packages $(JOBS)

# The release zip: $(WINDOWS_BUILD)/VelmarIO-2.0.0.0-win32-<runtime>.zip, or
# -win64- with WINDOWS_ARCH=x86_64.
windows-package: windows
	cmake --build $(WINDOWS_BUILD) --target windows_package

clean:
	rm -rf $(BUILD)
