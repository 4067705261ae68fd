# The user's entry: `make demo` runs the main job, `make test` builds and runs every test.
# Both install missing Debian packages and configure and build as needed.

BUILD_DIR := build
JOBS ?= $(shell nproc)
GELDARRO := $(BUILD_DIR)/bin/geldarro

.PHONY: all deps configure build test demo asan-test clean

all: build

deps:
	@./scripts/setup-deps.sh

configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset default

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

demo: build
	./scripts/demo.sh $(BUILD_DIR)

# The plug-in's load/unload cycles and every other test under AddressSanitizer.
asan-test: deps
	@test -f build-asan/build.ninja || cmake --preset asan
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-asan build-debug
