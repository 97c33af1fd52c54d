# Thin wrapper around CMake: `make run` builds the two programs and shows
# the example log's report and its chart, `make test` builds and runs every
# test.
BUILD ?= build
CMAKE_ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only the two programs, not the tests: a new user sees the example in
# seconds. The build's output is kept aside and shown only when it fails.
run:
	@log=$$(mktemp "$${TMPDIR:-/tmp}/maxusers-run.XXXXXX"); start=$$(date +%s); \
	if { cmake -S . -B $(BUILD) $(CMAKE_ARGS) && \
	     cmake --build $(BUILD) -j $(JOBS) --target maxusers maxusers-chart; } >"$$log" 2>&1; then \
	  echo "built maxusers and maxusers-chart in $$(( $$(date +%s) - start )) s"; rm -f "$$log"; \
	else \
	  cat "$$log"; rm -f "$$log"; echo "make run: the build failed" >&2; exit 1; \
	fi
	$(BUILD)/maxusers examples/sample.log
	$(BUILD)/maxusers-chart examples/sample.log

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
