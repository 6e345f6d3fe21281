# Entry points for people and CI. Each one installs what is missing first.
PRESET ?= default
BUILD  := build/$(PRESET)

.PHONY: all deps configure build test soak soak-real demo run package fuzz bench clean format \
        check-format

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

# The format check, then the whole suite in the normal build and again under
# ASan/UBSan (with LeakSanitizer): what CI runs, and what the README gives.
# Both presets treat warnings as errors. Every program the tests run must be
# there (install-deps has just installed them): configured by hand, a missing
# one only switches its tests off.
test: deps
	bash scripts/check-format
	cmake --preset default -DKALMO_REQUIRE_TEST_PROGRAMS=ON
	cmake --build --preset default
	ctest --preset default
	cmake --preset asan -DKALMO_REQUIRE_TEST_PROGRAMS=ON
	cmake --build --preset asan
	ctest --preset asan

# A month of measurement with faults in virtual time (CTest runs a week of it).
SOAK_DAYS ?= 30
soak: build
	KALMO_SOAK_DAYS=$(SOAK_DAYS) QT_QPA_PLATFORM=offscreen \
	  $(BUILD)/tests/kalmo_form_tests --gtest_filter='SoakTest.*'

# DAYS of measurement on the real program: kalmo on a private Xvfb and the
# simulated controller on a pseudo-terminal, with random faults and a hang-up
# every few hours, under one faketime clock SPEED times faster than real time
# (2 days at 60x take about 50 minutes). Prints one table; logs in
# $(BUILD)/soak-real/. PRESET=asan runs the sanitizer build.
DAYS  ?= 2
SPEED ?= 60
soak-real: build
	python3 scripts/soak_real.py --kalmo $(BUILD)/kalmo --sim $(BUILD)/sim/zp4417-sim \
	  --days $(DAYS) --speed $(SPEED) --out $(CURDIR)/$(BUILD)/soak-real

# Each fuzz target for FUZZ_SECONDS, starting from its committed corpus; new
# inputs it finds are kept in build/fuzz/corpus/, crashes in build/fuzz/artifacts/.
# Paths are absolute: some targets work in a directory of their own.
FUZZ_SECONDS ?= 60
FUZZ_OUT := $(CURDIR)/build/fuzz
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	set -e; for t in build/fuzz/fuzz/fuzz_*; do \
	  [ -f "$$t" ] && [ -x "$$t" ] || continue; \
	  name=$${t##*/fuzz_}; log=$(FUZZ_OUT)/$$name.log; \
	  mkdir -p $(FUZZ_OUT)/corpus/$$name $(FUZZ_OUT)/artifacts; \
	  echo "== $$name: $(FUZZ_SECONDS) s"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	      -artifact_prefix=$(FUZZ_OUT)/artifacts/$$name- \
	      $(FUZZ_OUT)/corpus/$$name $(CURDIR)/fuzz/corpus/$$name >$$log 2>&1 \
	    || { tail -n 60 $$log; echo "== $$name failed (log: $$log)"; exit 1; }; \
	  tail -n 12 $$log; \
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

format: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails, showing the diff, when clang-format would change a file (make test
# runs it first).
check-format: deps
	bash scripts/check-format

clean:
	rm -rf build
