# User-facing commands. PYTHON is the interpreter that runs the tests and the
# tour; Debian's has pytest.
PYTHON ?= /usr/bin/python3
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# Our builds turn warnings into errors; `pip install .` does not.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(PYTHON) \
  -DCORVANE_WERROR=ON $(CMAKE_FLAGS)

# The C++ sources clang-format keeps in shape.
FORMAT_SOURCES = $(shell find core/src python/src tests/core tests/probe $(wildcard fuzz) \
  -name '*.cc' -o -name '*.h') $(wildcard bench/*.cc bench/*.h)

.PHONY: deps build demo test asan asan-build fuzz fuzz-replay fuzz-build bench format format-check clean

deps:
	@scripts/install-deps

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# The build's output goes to a log that is shown only when the build fails.
demo: deps
	@mkdir -p $(BUILD)
	@echo "Building into $(BUILD)/ (log: $(BUILD)/build.log)"
	@{ $(CONFIGURE) && cmake --build $(BUILD) -j $(JOBS); } >$(BUILD)/build.log 2>&1 \
	  || { cat $(BUILD)/build.log; echo "Build failed; the log is above." >&2; exit 1; }
	@$(PYTHON) examples/tour.py

# pytest runs the tests in TEST_JOBS processes (pytest-xdist; JOBS unless
# given); PYTEST_FLAGS adds to its command line (`PYTEST_FLAGS=--durations=30`
# lists the slowest).
TEST_JOBS ?= $(JOBS)
PYTEST = $(PYTHON) -m pytest -q -n $(TEST_JOBS) $(PYTEST_FLAGS)
PYTEST_FLAGS ?=

# Code search runs a second time with its prefilter engine switched off.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	CORVANE_BUILD=$(abspath $(BUILD)) $(PYTEST) tests
	CORVANE_BUILD=$(abspath $(BUILD)) CORVANE_PREFILTER=off $(PYTEST) \
	  tests/test_ripgrep_files.py tests/test_ripgrep_files_vs_rg.py

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer. The
# interpreter is not instrumented, so the ASan runtime is preloaded and leak
# reports (the interpreter's own) are off.
asan: asan-build
	cd build-asan && ctest --output-on-failure -j $(JOBS)
	CORVANE_BUILD=$(abspath build-asan) CORVANE_ASAN=1 \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(PYTEST) -p no:cacheprovider tests

asan-build: deps
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON"

# The fuzz targets of fuzz/ in their own build (build-fuzz/, ASan and UBSan,
# libFuzzer as the driver). `make fuzz` explores: each target for
# FUZZ_SECONDS seconds with fresh randomness. `make fuzz-replay` is CI's
# check: each target's committed corpus, then a fixed number of executions
# from a fixed seed, JOBS targets at a time, the same inputs on every run.
# Findings go to build-fuzz/findings/<target>/. FUZZ_TARGETS picks some
# targets by name.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: fuzz-build
	BUILD=build-fuzz FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run $(FUZZ_TARGETS)

fuzz-replay: fuzz-build
	BUILD=build-fuzz FUZZ_RUNS=1 FUZZ_JOBS=$(JOBS) fuzz/run $(FUZZ_TARGETS)

fuzz-build:
	CORVANE_FUZZ_DEPS=1 scripts/install-deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF \
	  -DCORVANE_WERROR=ON -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build build-fuzz --target fuzz_all -j $(JOBS)

# The benchmarks on a large tree use $CORVANE_BENCH_TREE when set, else the
# kernel source of Debian's linux-source-6.1, unpacked once under $(BUILD)/.
bench: build
	CORVANE_BENCH_DEPS=1 scripts/install-deps
	CORVANE_BUILD=$(abspath $(BUILD)) $(PYTHON) bench/run.py

format: deps
	clang-format -i $(FORMAT_SOURCES)

# Lists the files clang-format would change and fails when there are any.
format-check: deps
	@bad=$$(for f in $(FORMAT_SOURCES); do \
	  clang-format --dry-run --Werror "$$f" >/dev/null 2>&1 || echo "$$f"; done); \
	if [ -n "$$bad" ]; then echo "Not formatted (run make format):"; echo "$$bad"; exit 1; fi

clean:
	rm -rf build build-asan build-fuzz
