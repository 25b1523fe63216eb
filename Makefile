# Quick start: `make run` builds and starts quillmar, `make test` builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test. Both
# install what is missing first (scripts/setup.sh).

SHELL := /bin/bash
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_FLAGS ?=

# ccache reuses objects across checkouts in other folders (CI clones elsewhere).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE ?= 20G

RELEASE_DIR := build/release
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
# libFuzzer with a clang whose C++ library support has std::expected.
FUZZ_CC ?= clang-19
FUZZ_CXX ?= clang++-19

.PHONY: setup run build test test-tsan bench fuzz clean

setup:
	@bash scripts/setup.sh

$(RELEASE_DIR)/build.ninja: | setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF $(CMAKE_FLAGS)

build: setup $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) --target quillmar -j $(JOBS)

run: build
	./$(RELEASE_DIR)/src/cmd/quillmar/quillmar $(ARGS)

$(ASAN_DIR)/build.ninja: | setup
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=address $(CMAKE_FLAGS)

# Tests run with sanitizers that abort on the first report.
test: setup $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300 $(CTEST_ARGS)

$(TSAN_DIR)/build.ninja: | setup
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_SANITIZE=thread $(CMAKE_FLAGS)

# ThreadSanitizer over the tests (the concurrent code in particular).
test-tsan: setup $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 $(CTEST_ARGS)

$(BENCH_DIR)/build.ninja: | setup
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF -DQUILLMAR_BENCH=ON $(CMAKE_FLAGS)

bench: setup $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) -j $(JOBS)

$(FUZZ_DIR)/build.ninja: | setup
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_TESTS=OFF -DQUILLMAR_FUZZ=ON -DQUILLMAR_PCH=OFF $(CMAKE_FLAGS)

fuzz: setup $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)

clean:
	rm -rf build
