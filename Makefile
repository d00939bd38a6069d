# The two set-up commands: `make run` and `make test`. Everything else is a helper.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-windows
DEB_BUILD  ?= build-deb
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60
GENERATOR  := -G Ninja
# Sources compile through ccache when it is there: a clean clone on a machine
# that built before recompiles only what changed. Paths are taken relative to
# the checkout, so clones in other folders share the objects. (Expanded when
# a recipe runs, after `deps` has installed ccache.)
CCACHE      = $(shell command -v ccache 2>/dev/null)
CONFIGURE   = $(GENERATOR) $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps build run test check-format test-asan test-windows windows-qt check-windows-qt fuzz bench \
        package package-deb package-win windows-build test-package clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CONFIGURE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-gui $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The sources as clang-format writes them (.clang-format).
check-format: deps
	scripts/check-format

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CONFIGURE) -DCMAKE_BUILD_TYPE=Debug -DTESSALINE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The whole program cross-built for Windows with mingw-w64 and tested under
# Wine: the imaging core, tessaline-convert.exe, and Tessaline.exe with the
# window's suites (offscreen) and the real window on an Xvfb display. The
# libraries come from Debian's source packages; Qt is built once per machine
# into WIN_QT_CACHE (most of an hour the first time, seconds after). A Linux
# tessaline-convert (without the window) is built beside it to compare the
# two builds' PNGs byte for byte.
WIN_ABS := $(abspath $(WIN_BUILD))
WIN_QT_CACHE ?= /var/cache/tessaline/windows-qt
test-windows: windows-build
	scripts/wine-run $(WIN_ABS)/wine-prefix --init
	ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS)
	tests/packaging/win_zip_test.sh "$$(scripts/build-win-zip $(WIN_BUILD) $(WIN_BUILD)/package | tail -n 1)"

windows-build: windows-qt
	scripts/build-windows-deps $(WIN_BUILD)/deps $(JOBS)
	cmake -S . -B $(WIN_BUILD)/linux $(CONFIGURE) -DCMAKE_BUILD_TYPE=Release -DTESSALINE_GUI=OFF
	cmake --build $(WIN_BUILD)/linux -j $(JOBS) --target tessaline-convert
	cmake -S . -B $(WIN_BUILD) $(CONFIGURE) -DCMAKE_BUILD_TYPE=Release -DTESSALINE_GUI=ON \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DTESSALINE_WINDOWS_DEPS=$(WIN_ABS)/deps/prefix \
	  -DTESSALINE_WINDOWS_QT="$$(scripts/build-windows-qt $(WIN_QT_CACHE) $(JOBS) | tail -n 1)" \
	  "-DCMAKE_CROSSCOMPILING_EMULATOR=$(CURDIR)/scripts/wine-run;$(WIN_ABS)/wine-prefix" \
	  -DTESSALINE_LINUX_CONVERT=$(WIN_ABS)/linux/src/cli/tessaline-convert
	cmake --build $(WIN_BUILD) -j $(JOBS)

# Qt for Windows (Core, Gui, Widgets, Test; static) from Debian's qt6-base
# source; reuses the prefix or ccache's objects when it can.
windows-qt:
	@scripts/install-deps --with windows
	scripts/build-windows-qt $(WIN_QT_CACHE) $(JOBS)

# A Widgets window and a QtTest suite built against it and run under Wine.
check-windows-qt: windows-qt
	scripts/check-windows-qt "$$(scripts/build-windows-qt $(WIN_QT_CACHE) $(JOBS) | tail -n 1)" \
	  $(WIN_QT_CACHE)/check

# Runs the BMP fuzzer for FUZZ_SECONDS (clang, libFuzzer, ASan + UBSan).
fuzz:
	@scripts/install-deps --with fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CONFIGURE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_FUZZ=ON -DTESSALINE_GUI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_bmp
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: deps
	@scripts/install-deps --with bench
	cmake -S . -B $(BUILD) $(CONFIGURE) -DCMAKE_BUILD_TYPE=Release -DTESSALINE_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) $(DEB_BUILD)
