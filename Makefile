# The two commands of the README: `make run` and `make test`. Everything else is a helper.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo install install-web package web web-bench windows test test-counts-reset test-default test-asan test-tsan test-windows bench fuzz docs format run clean

all: build

deps:
	@bash scripts/install-deps.sh test

# Everything in the optimised build: libraries, demo, examples, tests, benchmarks.
build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

# The demo alone, with only what it needs installed.
demo:
	@bash scripts/install-deps.sh run
	cmake --preset demo >/dev/null
	cmake --build --preset demo -j $(JOBS)

run: demo
	./build/demo/demo/kestrel-demo

# The libraries (headers, CMake and pkg-config files) and kestrel-demo into PREFIX, with only
# what the demo needs installed: make install PREFIX=$$HOME/.local. kestrel::testing comes too
# where GoogleTest is installed (make deps, or the test profile of scripts/install-deps.sh).
PREFIX ?= /usr/local
install:
	@bash scripts/install-deps.sh run
	cmake --preset install >/dev/null
	cmake --build --preset install -j $(JOBS)
	cmake --install build/install --prefix "$(PREFIX)"

# The packages, from the same build as make install: the .debs kestrel-demo (the demo) and
# libkestrel-dev (libraries, headers, CMake and pkg-config files), and the source tarball, in
# build/packages. Each preset of PACKAGE_PRESETS is built and packed by its own CPack settings;
# the source tarball is packed once, from the install preset's build.
# With mingw-w64 installed, the Windows build's .zip too (kestrel-demo.exe, the libraries and the
# headers), its giflib and libpng built first.
PACKAGE_PRESETS ?= install $(if $(shell command -v x86_64-w64-mingw32-g++-posix),windows)
PACKAGE_DIR = $(CURDIR)/build/packages
package:
	@bash scripts/install-deps.sh package
	@set -e; for preset in $(PACKAGE_PRESETS); do \
	  echo "make package: the $$preset preset"; \
	  if [ "$$preset" = windows ]; then JOBS=$(JOBS) bash scripts/windows-deps.sh build; fi; \
	  cmake --preset $$preset -DKESTREL_PACKAGE_DIRECTORY="$(PACKAGE_DIR)" >/dev/null; \
	  cmake --build --preset $$preset -j $(JOBS); \
	  cmake --build --preset $$preset --target package; \
	done
	cmake --preset install -DKESTREL_PACKAGE_DIRECTORY="$(PACKAGE_DIR)" >/dev/null
	cmake --build --preset install --target package_source
	rm -rf "$(PACKAGE_DIR)/_CPack_Packages"
	@echo "make package: $$(cd "$(PACKAGE_DIR)" && ls *.deb *.zip *.tar.gz 2>/dev/null | tr '\n' ' ')in build/packages"

# KESTREL built for the browser (the web build's libraries, headers, CMake files and page files)
# into a PREFIX of its own, for kestrel_add_web_page in a project of one's own:
# make install-web PREFIX=$$HOME/.local/kestrel-web (not the native one's: the names are the same).
install-web: web
	cmake --install build/emscripten --prefix "$(PREFIX)"

# The browser build (emscripten): the demo's page in build/web, examples/hello's in
# build/web/hello. Serve build/web with any static server.
web:
	@bash scripts/install-deps.sh web
	cmake --preset web >/dev/null
	cmake --build --preset web -j $(JOBS)
	@echo "make web: build/web/index.html and build/web/hello/index.html (serve the folder, e.g. python3 -m http.server -d build/web)"

# The Windows build (mingw-w64): kestrel-demo.exe, the examples and the tests in build/windows,
# statically linked, with giflib, libpng and GoogleTest built for it from Debian's sources
# (scripts/windows-deps.sh). cmake --install build/windows --prefix DIR then puts the libraries,
# headers, package files and bin/kestrel-demo.exe into DIR.
windows:
	@bash scripts/install-deps.sh windows
	JOBS=$(JOBS) bash scripts/windows-deps.sh build
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

test: test-counts-reset deps web test-default test-asan test-tsan test-windows
	@bash scripts/test-summary.sh $(TEST_COUNTS)

# Each build's tests write a line "NAME: N passed, N failed" to TEST_COUNTS; make test ends by
# printing them and their sum, "N passed, N failed", alone on the last line.
TEST_COUNTS = $(CURDIR)/build/test-counts.txt
test-counts-reset:
	@mkdir -p build && rm -f $(TEST_COUNTS)

# make test installed everything the tests need, so a test that skips itself is a failure here.
CTEST_NO_SKIPS = KESTREL_TEST_COUNTS=$(TEST_COUNTS) bash scripts/ctest-no-skips.sh

test-default:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	$(CTEST_NO_SKIPS) --preset default -j $(JOBS)

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	$(CTEST_NO_SKIPS) --preset asan -j $(JOBS)

# The Windows build's tests under wine, one wine start a test program; the demo's snapshots
# against the Linux build's (test-default builds it) byte for byte.
test-windows: windows
	cmake --preset windows -DKESTREL_NATIVE_DEMO=$(CURDIR)/build/default/demo/kestrel-demo >/dev/null
	$(CTEST_NO_SKIPS) --preset windows -j $(JOBS)

# The tests of runs on several threads at once under ThreadSanitizer (the preset builds only them).
test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	$(CTEST_NO_SKIPS) --preset tsan -j $(JOBS)

bench: build
	./build/default/bench/kestrel-bench

# The web page's weight, first frame and pace (see the file's header).
web-bench: web deps
	node bench/web_bench.mjs "$$(command -v chromium)" build/web

# The fuzz targets under libFuzzer (not part of make test). FUZZ_SECONDS sets how long each runs,
# or FUZZ_RUNS how many inputs.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

# The gallery of the tour's moments, the recording, the web page's screenshots and the API
# reference, from the code.
docs: build web
	bash scripts/make-docs.sh
	node scripts/web-gallery.mjs "$$(command -v chromium)" build/web docs/gallery
	mkdir -p build/api && doxygen docs/Doxyfile && echo "make docs: API reference in build/api/html/index.html"

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
