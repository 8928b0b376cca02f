# The two commands of the README: `make run` and `make test`. Everything else is a helper.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test test-default test-asan bench fuzz docs format run clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

test: deps test-default test-asan

test-default:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

bench: build
	./build/default/bench/kestrel-bench

# The input parser under libFuzzer (not part of make test). FUZZ_SECONDS sets how long it runs.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh clang
	mkdir -p build/fuzz/corpus
	clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Ihost/include \
	  tests/fuzz/input_parser_fuzz.cpp host/src/input_parser.cpp host/src/cp437.cpp \
	  -o build/fuzz/input-parser-fuzz
	./build/fuzz/input-parser-fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=512 build/fuzz/corpus

# The gallery of the tour's moments and the recording in docs/, from headless runs.
docs: build
	bash scripts/make-docs.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

run: build
	./build/default/demo/kestrel-demo

clean:
	rm -rf build
