# User-facing commands. PYTHON is the interpreter that runs the tests and the
# tour; Debian's has pytest.
PYTHON ?= /usr/bin/python3
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build demo test test-py test-core asan bench clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(PYTHON) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(PYTHON) examples/tour.py

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	CORVANE_BUILD=$(abspath $(BUILD)) $(PYTHON) -m pytest -q tests

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer. The
# interpreter is not instrumented, so the ASan runtime is preloaded and leak
# reports (the interpreter's own) are off.
asan: deps
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON"
	cd build-asan && ctest --output-on-failure -j $(JOBS)
	CORVANE_BUILD=$(abspath build-asan) CORVANE_ASAN=1 \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(PYTHON) -m pytest -q -p no:cacheprovider tests

bench: build
	CORVANE_BENCH_DEPS=1 scripts/install-deps
	$(PYTHON) bench/run.py

clean:
	rm -rf build build-asan
