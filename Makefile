# Thin wrapper around CMake: `make run` builds and analyses the example log
# (the report, then the chart summary of its CSV files), `make test` builds
# and runs every test.
BUILD ?= build
CMAKE_ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/maxusers examples/sample.log
	@mkdir -p $(BUILD)/example-csv
	@./$(BUILD)/maxusers examples/sample.log $(BUILD)/example-csv >/dev/null
	./$(BUILD)/maxusers-chart $(BUILD)/example-csv

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
