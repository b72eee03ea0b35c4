# zelk: `make test` and `make demo` set up what they need on a fresh machine.
#
#   make test   install missing system packages (apt, as root) and Python
#               packages (.venv), build, run the C++ and Python tests
#   make bench  build and run the C++ benchmarks (Release)
#   make demo   replay the bundled sample data in batch and live, check they
#               agree, write examples/out/spec.json and a chart; then fit a
#               scikit-learn pipeline, convert it, save, reload and serve it;
#               write the session as Parquet and replay it in one call
#   make bench-python  Python side-by-side benchmarks (pandas, polars, pure
#               Python, river, sortedcontainers, scikit-learn)
#   make py-test-sanitize  the Python tests against the extension built with
#               AddressSanitizer and UndefinedBehaviorSanitizer
#   make fuzz   the property suite against that build for FUZZ_SECONDS
#               (default 600), printing the number of inputs tried
#   make fuzz-checkpoint  random edits of real checkpoints against that build
#               for FUZZ_SECONDS, printing edits tried, refused, accepted and
#               failures
#   make perf-count    instructions per event under callgrind (core streams and
#               the Python batch replay); installs valgrind when missing

SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c
.DEFAULT_GOAL := test

PYTHON ?= python3
VENV := .venv
VPY := $(VENV)/bin/python
BUILD := build/test
BENCH_BUILD := build/bench
APT_PACKAGES := g++ cmake ninja-build libgtest-dev libbenchmark-dev libfmt-dev zlib1g-dev
# Marker headers proving each Debian package is present.
APT_MARKERS := /usr/include/gtest/gtest.h /usr/include/benchmark/benchmark.h /usr/include/fmt/format.h \
	/usr/include/zlib.h
PY_BUILD_DEPS := scikit-build-core nanobind numpy pytest hypothesis cmake ninja
# The optional extra behind zelk.sklearn; its tests, the demo and the Python
# benchmarks compare against it.
SKLEARN := scikit-learn>=1.2
SKLEARN_READY := $(VPY) -c 'import sklearn' 2>/dev/null || $(VPY) -m pip install -q '$(SKLEARN)'
# The optional table libraries behind replay() and replay_parquet(); the
# tests, the demo and the Python benchmarks read and write tables with them.
TABLES := pyarrow>=14 pandas polars tqdm
TABLES_READY := $(VPY) -c 'import pyarrow, pandas, polars, tqdm' 2>/dev/null \
	|| $(VPY) -m pip install -q $(foreach p,$(TABLES),'$(p)')
# The optional cluster behind zelk.backfill; its tests run a local cluster.
DASK_READY := $(VPY) -c 'import distributed' 2>/dev/null || $(VPY) -m pip install -q 'dask[distributed]'
# Shared with the C++ tests under sanitizers (.ci/run), so the core is
# compiled once for both.
SANITIZE_BUILD := build/sanitize
# A package folder holding the pure-Python package and the sanitizer build of
# the extension, put first on the import path by SANITIZE_ENV.
SANITIZE_SITE := $(SANITIZE_BUILD)/site
FUZZ_SECONDS ?= 600
# The extension's sanitizer runtime must be loaded before anything else in
# the interpreter. PYTHONMALLOC=malloc sends Python's own small allocations
# to the sanitizer too, so a freed list or dict is caught when read. Leak
# detection is off: the interpreter keeps much alive until exit by design.
SANITIZE_ENV = PYTHONPATH="$(CURDIR)/$(SANITIZE_SITE)" PYTHONMALLOC=malloc \
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: test cpp-test py-test bench bench-python perf-count perf-deps demo system-deps venv \
	python-build clean sanitize-python py-test-sanitize fuzz fuzz-checkpoint

test: cpp-test py-test

system-deps:
	@missing=0; for f in $(APT_MARKERS); do [ -e $$f ] || missing=1; done; \
	for t in g++ cmake ninja; do command -v $$t >/dev/null || missing=1; done; \
	if [ $$missing = 1 ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update -q && apt-get install -y -q --no-install-recommends $(APT_PACKAGES); \
	  else \
	    echo "missing system packages; run as root or install: $(APT_PACKAGES)" >&2; exit 1; \
	  fi; \
	fi

$(VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q --upgrade pip
	$(VPY) -m pip install -q $(PY_BUILD_DEPS)
	touch $@

venv: $(VENV)/.ready

cpp-test: system-deps venv
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(BUILD)
	cd $(BUILD) && ctest --output-on-failure

# Builds the extension into the venv (incremental: scikit-build-core keeps
# its build directory under build/).
python-build: system-deps venv
	$(VPY) -m pip install -q --no-build-isolation --no-deps .

py-test: python-build
	$(SKLEARN_READY)
	$(TABLES_READY)
	$(DASK_READY)
	$(VPY) -m pytest -q tests/python

# The extension built with AddressSanitizer and UndefinedBehaviorSanitizer
# (incremental, in its own build folder), laid out as an importable package.
sanitize-python: system-deps venv
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(SANITIZE_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON -DZELK_BUILD_PYTHON=ON \
	  -DPython_EXECUTABLE="$(CURDIR)/$(VPY)"
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(SANITIZE_BUILD) --target _zelk
	mkdir -p $(SANITIZE_SITE)/zelk
	cp python/zelk/*.py python/zelk/py.typed $(SANITIZE_BUILD)/_zelk*.so $(SANITIZE_SITE)/zelk/
	$(SANITIZE_ENV) $(VPY) -m nanobind.stubgen -q -m zelk._zelk -o $(SANITIZE_SITE)/zelk/_zelk.pyi

py-test-sanitize: sanitize-python
	$(SANITIZE_ENV) $(VPY) -c 'import zelk, sys; assert zelk.__file__.startswith("$(CURDIR)/$(SANITIZE_SITE)"), zelk.__file__'
	$(SANITIZE_ENV) $(VPY) -m pytest -q tests/python

fuzz: sanitize-python
	$(SANITIZE_ENV) ZELK_FUZZ_SECONDS=$(FUZZ_SECONDS) $(VPY) -m pytest -q -s tests/python/test_properties.py

# Each edit runs in a worker process of the sanitizer build; a crash or a
# sanitizer report fails the edit that caused it.
fuzz-checkpoint: sanitize-python
	$(SANITIZE_ENV) $(VPY) tests/tools/checkpoint_fuzz.py --seconds $(FUZZ_SECONDS)

bench: system-deps venv
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_BENCH=ON -DZELK_BUILD_TESTS=OFF
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(BENCH_BUILD)
	for b in $(BENCH_BUILD)/*_bench; do $$b --benchmark_min_time=0.2; done

# matplotlib is optional: without it the demo skips the chart.
demo: python-build
	$(VPY) -c 'import matplotlib' 2>/dev/null || $(VPY) -m pip install -q matplotlib \
	  || echo "matplotlib could not be installed; the demo will skip its chart" >&2
	$(SKLEARN_READY)
	$(TABLES_READY)
	$(VPY) examples/demo.py

# The bench extra of pyproject.toml, less scikit-learn (SKLEARN_READY).
bench-python: python-build
	$(VPY) -c 'import pandas, polars, river, sortedcontainers' 2>/dev/null \
	  || $(VPY) -m pip install -q pandas polars river sortedcontainers
	$(SKLEARN_READY)
	$(TABLES_READY)
	$(VPY) bench/python/run.py

# valgrind only for counting instructions, so `make test` does not need it.
perf-deps: system-deps
	@command -v valgrind >/dev/null || { \
	  if [ "$$(id -u)" = 0 ]; then \
	    DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends valgrind; \
	  else \
	    echo "valgrind is missing; run as root or install it" >&2; exit 1; \
	  fi; }

# The core table first; the Python replay needs the extension built.
perf-count: perf-deps venv
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_BENCH=ON -DZELK_BUILD_TESTS=OFF
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" cmake --build $(BENCH_BUILD) --target extractor_realistic_count
	$(VPY) tests/tools/perf_count.py --program $(BENCH_BUILD)/extractor_realistic_count
	$(MAKE) python-build
	$(VPY) tests/tools/perf_count.py --python $(VPY)

clean:
	rm -rf build $(VENV)
