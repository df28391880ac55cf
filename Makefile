# The two commands of the README: `make demo` and `make test`. Everything else is a helper.
# The CMake build folders start with an underscore: a folder named build/ in the source root
# would shadow the `build` package of `python3 -m build` and meet setuptools' own build/.
BUILD      ?= _build
ASAN_BUILD ?= _build-asan
BENCH_BUILD ?= _build-bench
FUZZ_BUILD ?= _build-fuzz
CLANG_BUILD ?= _build-clang
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps test test-clang sanitize bench fuzz demo clean

deps:
	@scripts/ensure-deps.sh

define configure
	@if [ ! -f $(1)/build.ninja ]; then cmake -S . -B $(1) -G Ninja $(2) $(CMAKE_FLAGS); fi
endef

test: deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite built by clang (with libstdc++), so that a construct only g++ accepts fails.
test-clang: deps
	$(call configure,$(CLANG_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS)

sanitize: deps
	$(call configure,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DTALONCREST_SANITIZE=ON)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: deps
	$(call configure,$(BENCH_BUILD),-DCMAKE_BUILD_TYPE=Release -DTALONCREST_BENCH=ON)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

fuzz: deps
	@scripts/ensure-deps.sh clang libclang-rt-14-dev
	$(call configure,$(FUZZ_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALONCREST_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@# Each target starts from its seed corpus; what it adds goes to $(FUZZ_BUILD)/corpus/<target>/
	@# and a finding to $(FUZZ_BUILD)/findings/ (add it to tests/fuzz/corpus/<target>/ once fixed).
	@# The whole-runtime targets run with entropic scheduling off: its feature bookkeeping took
	@# most of their time (two to five times the inputs per second without it).
	@for f in $(FUZZ_BUILD)/tests/fuzz/fuzz_*; do t=$${f##*/fuzz_}; echo "== $$t"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/findings; \
	  case $$t in restore|runtime_calls) opt=-entropic=0;; *) opt=;; esac; \
	  "$$f" -max_total_time=$${FUZZ_SECONDS:-60} -rss_limit_mb=4096 $$opt -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t || exit 1; done

# The soak run (bench/soak.cpp, not part of `make bench`): one agent operation through
# SOAK_INPUTS inputs (default 100,000), its figures every 10,000, then a restore check.
.PHONY: soak
soak: deps
	$(call configure,$(BENCH_BUILD),-DCMAKE_BUILD_TYPE=Release -DTALONCREST_BENCH=ON)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target soak
	$(BENCH_BUILD)/bench/soak $(SOAK_INPUTS)

# The module alone, then the example host's demo (examples/demo.py) under the system Python;
# its SQLite journal stays at $(BUILD)/demo/journal.sqlite3 until the next run.
demo: deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS) --target _kernel
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 examples/demo.py $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(CLANG_BUILD) _build-wheel
