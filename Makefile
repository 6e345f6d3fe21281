# Entry points for people and CI. Each one installs what is missing first.
PRESET ?= default
BUILD  := build/$(PRESET)

.PHONY: all deps configure build test demo run package fuzz bench clean format

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

# The whole suite in the normal build, then again under ASan/UBSan.
test: deps
	cmake --preset default
	cmake --build --preset default
	ctest --preset default
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# Each fuzz target for FUZZ_SECONDS, starting from its committed corpus; new
# inputs it finds are kept in build/fuzz/corpus/.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	set -e; for t in build/fuzz/fuzz/fuzz_*; do \
	  [ -f "$$t" ] && [ -x "$$t" ] || continue; \
	  name=$${t##*/fuzz_}; mkdir -p build/fuzz/corpus/$$name; \
	  echo "== $$name: $(FUZZ_SECONDS) s"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	      build/fuzz/corpus/$$name fuzz/corpus/$$name 2>&1 | tail -n 12; \
	done

# The benchmarks and the whole-program figures beside their budgets, as one
# table; exits 1 if a figure is over its budget. The processor figure samples
# BENCH_SECONDS of measuring: make bench BENCH_SECONDS=30 for a quick look.
BENCH_SECONDS ?= 300
bench: build
	python3 bench/run_bench.py --build $(BUILD) --seconds $(BENCH_SECONDS)

# The logger on a simulated controller in demo/; Ctrl+C stops it. The script
# installs what is missing and builds first.
demo:
	bash scripts/demo --preset $(PRESET)

run: build
	$(BUILD)/kalmo

# The Debian package, in $(BUILD): install it with apt install ./$(BUILD)/kalmo_*.deb
package: build
	cd $(BUILD) && cpack

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
