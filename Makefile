# Entry points for people and CI. Each one installs what is missing first.
PRESET ?= default
BUILD  := build/$(PRESET)

.PHONY: all deps configure build test test-asan run clean format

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

run: build
	$(BUILD)/kalmo

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
