# Quick start: `make run` builds and starts quillmar, `make test` builds and
# runs every test with AddressSanitizer and UndefinedBehaviorSanitizer, then
# with ThreadSanitizer. Both install what is missing first (scripts/setup.sh).

SHELL := /bin/bash
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_FLAGS ?=

# ccache reuses objects across checkouts in other folders (CI clones elsewhere),
# precompiled headers included (cmake/Pch.cmake says how).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := include_file_mtime,include_file_ctime,pch_defines,time_macros
export CCACHE_PCH_EXTSUM := true
export CCACHE_MAXSIZE ?= 20G

RELEASE_DIR := build/release
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
# Every build, tests and fuzz targets included, is compiled by clang 19.
COMPILERS := -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
CONFIGURE := cmake -S . -G Ninja $(COMPILERS)
# Test builds carry line tables only: enough for sanitizer reports and stack
# traces, and about an eighth cheaper to compile than full debug information
# (CMAKE_FLAGS="-DCMAKE_CXX_FLAGS_DEBUG=-g" for a build to step through).
LINE_TABLES := -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only"

.PHONY: setup run build test test-asan test-tsan test-long check-layers check-locks lint bench fuzz build-times clean \
  mutate mutate-selftest

setup:
	@bash scripts/setup.sh

$(RELEASE_DIR)/build.ninja: | setup
	$(CONFIGURE) -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF $(CMAKE_FLAGS)

build: setup $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) --target quillmar -j $(JOBS)

run: build
	./$(RELEASE_DIR)/src/cmd/quillmar/quillmar $(ARGS)

$(ASAN_DIR)/build.ninja: | setup
	$(CONFIGURE) -B $(ASAN_DIR) $(LINE_TABLES) -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=address $(CMAKE_FLAGS)

# Sanitizer reports name files and lines through clang 19's symbolizer (the
# one on PATH may be another version's, or missing).
SYMBOLIZER := /usr/lib/llvm-19/bin/llvm-symbolizer

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer, then under
# ThreadSanitizer: races are the faults tests are least likely to see by
# chance. The sanitizers abort on the first report. The layering and lock
# checks come first: they take seconds and need no build.
test: check-layers check-locks mutate-selftest test-asan
	@$(MAKE) --no-print-directory test-tsan

# ctest's time limit per test binary (or shard) only guards against a hang:
# a binary that takes a minute on a quiet machine takes many on two busy
# CPUs, and must still pass there.
TEST_TIMEOUT := 1200

ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:external_symbolizer_path=$(SYMBOLIZER) \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:external_symbolizer_path=$(SYMBOLIZER)

test-asan: setup $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) $(CTEST_ARGS)

# Sweeps that repeat a whole scenario per fault try a sample in `make test`
# that still reaches every kind of fault; this runs them in full (every
# fault at every operation), under AddressSanitizer. CI runs it after
# `make test`.
test-long: setup $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && QUILLMAR_TEST_LONG=1 $(ASAN_ENV) \
	  ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) $(CTEST_ARGS)

$(TSAN_DIR)/build.ninja: | setup
	$(CONFIGURE) -B $(TSAN_DIR) $(LINE_TABLES) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_SANITIZE=thread $(CMAKE_FLAGS)

test-tsan: setup $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=$(SYMBOLIZER) \
	  ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) $(CTEST_ARGS)

# The layers of src/layers.txt: each package links and includes only packages
# of lower layers, and includes only packages it links itself. The checker's
# own tests run first, so a checker that lets everything pass cannot go
# unnoticed.
check-layers:
	python3 scripts/check_layers_test.py
	python3 scripts/check_layers.py

# Every lock is one of base's annotated types (base/thread_annotations.h), so
# that -Wthread-safety checks what it guards: a std::mutex, lock guard or
# condition variable outside base's wrappers fails. The checker's own tests
# run first.
check-locks:
	python3 scripts/check_locks_test.py
	python3 scripts/check_locks.py src bench

# The naming scheme of CONTRIBUTING.md over all of src/, headers included:
# clang-tidy's readability-identifier-naming (the compile commands of the test
# build), then the acronym check; and the layering check. Fails on any finding.
lint: setup $(ASAN_DIR)/build.ninja check-layers check-locks
	@# Every source compiles against the precompiled headers: a fresh clone
	@# has none until they are built.
	cmake --build $(ASAN_DIR) --target quillmar_pch_library_checksum quillmar_pch_test_checksum
	set -o pipefail; run-clang-tidy-19 -p $(ASAN_DIR) -quiet -j $(JOBS) \
	  -checks='-*,readability-identifier-naming' -warnings-as-errors='*' \
	  -header-filter='^$(CURDIR)/src/' '^$(CURDIR)/src/' 2>&1 \
	  | { grep -v -e ' warnings\? generated\.$$' -e '^$$' || true; }
	python3 scripts/check_acronyms.py src

# Mutation testing of one package: plants one fault at a time in its non-test
# sources and runs its tests against each (scripts/mutate.py says how).
# Survivors are behaviours no test pins. Not part of `make test`: a package
# takes minutes to half an hour. Each run locks build/mutate (a build without
# sanitizers); MUTATE_ARGS="--sample 40 --seed 2" picks the sample,
# MUTATE_ARGS="--build-dir build/mutate2" runs a second package beside it.
MUTATE_ARGS ?=
mutate: setup
	@test -n "$(PKG)" || { echo "usage: make mutate PKG=<package below src/> [MUTATE_ARGS=...]" >&2; exit 2; }
	python3 scripts/mutate.py $(PKG) --jobs $(JOBS) $(MUTATE_ARGS)

# The mutation tool's own tests: site finding and restoring on a fixture,
# no build, a few seconds.
mutate-selftest: setup
	python3 scripts/mutate_test.py

$(BENCH_DIR)/build.ninja: | setup
	$(CONFIGURE) -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF -DQUILLMAR_BENCH=ON $(CMAKE_FLAGS)

bench: setup $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) -j $(JOBS)

$(FUZZ_DIR)/build.ninja: | setup
	$(CONFIGURE) -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_TESTS=OFF -DQUILLMAR_FUZZ=ON $(CMAKE_FLAGS)

fuzz: setup $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# The 20 slowest compile steps of the latest build (BUILD_DIR=build/release etc.).
BUILD_DIR ?= $(ASAN_DIR)
build-times:
	@bash scripts/build_times.sh $(BUILD_DIR)

clean:
	rm -rf build
