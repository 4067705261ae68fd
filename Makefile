# The user's entry: `make demo` runs the main job, `make test` builds and runs every test.
# Both install missing Debian packages and configure and build as needed.

SHELL := /bin/bash
BUILD_DIR := build
JOBS ?= $(shell nproc)
GELDARRO := $(BUILD_DIR)/bin/geldarro
# A warning fails the build (TORREVANE_WERROR) in every build folder this file
# configures, as in CI; `make test WERROR=OFF` for a compiler that warns anew.
WERROR ?= ON

.PHONY: all deps configure build bench test fuzz-smoke demo asan-test tsan-test clean

all: build

deps:
	@./scripts/setup-deps.sh

configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset default -B $(BUILD_DIR) -DTORREVANE_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The Google Benchmark executables (bench/README.md), not built for the tests.
bench: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks

# ctest's summary line ("100% tests passed, ...") closes the output: the lines
# ctest prints after it (total time, failed tests) come before it.
CTEST_SUMMARY_LAST := awk '/^[0-9]+% tests passed/ { summary = $$0; next } { print; fflush() } END { if (summary != "") print summary }'

test: build fuzz-smoke
	@set -o pipefail; ctest --test-dir $(BUILD_DIR) --output-on-failure --no-label-summary -j $(JOBS) 2>&1 \
		| $(CTEST_SUMMARY_LAST)

# The libFuzzer targets (the property-stream formats, the geometry routines,
# the undo journal), built with the fuzz preset (clang) in build-fuzz, run a
# few seconds each on their seed corpora.
FUZZ_SECONDS ?= 5
FUZZ_BUILD_DIR ?= build-fuzz

fuzz-smoke: deps
	@FUZZ_BUILD_DIR=$(FUZZ_BUILD_DIR) JOBS=$(JOBS) WERROR=$(WERROR) ./scripts/fuzz-smoke.sh $(FUZZ_SECONDS)

demo: build
	./scripts/demo.sh $(BUILD_DIR)

# The plug-in's load/unload cycles and every other test under AddressSanitizer.
asan-test: deps
	@test -f build-asan/build.ninja || cmake --preset asan -DTORREVANE_WERROR=$(WERROR)
	cmake --build build-asan -j $(JOBS)
	@set -o pipefail; ctest --test-dir build-asan --output-on-failure --no-label-summary -j $(JOBS) 2>&1 \
		| $(CTEST_SUMMARY_LAST)

# The units with threads under ThreadSanitizer: the map reader with its
# scanner and page maker, the ordered blocks, the graph's read-ahead and page
# maker, the label workers, the layer index's fold, the script host's watch
# and the window's renderer, the registry's changes from several threads,
# through their folders' tests; then geldarro
# itself, built with it, through the stress run on small networks. The tests
# that start geldarro as a process of their own are left to the stress run:
# Qt starts a child by a clone the sanitizer does not see, and the parent's
# records are then not to be trusted.
TSAN_LABELS := platform_core|platform_registry|platform_spreadsheet|host_map|host_core|plugin|sx_compositions|host_app
TSAN_TARGETS := platform_core_tests platform_registry_tests platform_spreadsheet_tests host_map_tests host_core_tests plugin_tests sx_compositions_tests host_app_tests geldarro TorrevanePlugin
# The patterns, apart by blanks here, are joined by ":" with no blank left (gtest takes a blank as part of a name).
TSAN_SPAWNING_LIST := GeldarroCalculateTest.* GeldarroAppTest.* GeldarroScriptTest.* GeldarroWindowCommand* \
	ScriptHostTest.* ScriptCommandTest.* FigureScriptTest.* FigureScriptCommand.* DatabaseScriptCommand.* MapScripts* \
	MapScriptCommand.* MapWindowWalk.* Geldarro/ScriptDocumentsTest.* Geldarro/ScriptModalWindowTest.* \
	Geldarro/ScriptOnADocumentAnotherHeld.* \
	CrowdedMap* TorrevaneModule* MapMainWindowTest.* XlsxWorkbookTest.ALinkInAReadOnlyFolderWritesTheFileItLeadsTo
empty :=
space := $(empty) $(empty)
TSAN_SPAWNING := $(subst $(space),:,$(strip $(TSAN_SPAWNING_LIST)))

tsan-test: deps
	@test -f build-tsan/build.ninja || cmake --preset tsan -DTORREVANE_WERROR=$(WERROR)
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@set -o pipefail; GTEST_FILTER='-$(TSAN_SPAWNING)' ctest --test-dir build-tsan --output-on-failure --no-label-summary \
		-j $(JOBS) -L '^($(TSAN_LABELS))$$' -E xvfb 2>&1 | $(CTEST_SUMMARY_LAST)
	TSAN_OPTIONS=halt_on_error=1:exitcode=66:suppressions=$(CURDIR)/cmake/tsan.supp \
		./scripts/bench-calc.sh -S -b build-tsan -n 20000 -r 2

clean:
	rm -rf $(BUILD_DIR) build-asan build-debug build-fuzz build-tsan
