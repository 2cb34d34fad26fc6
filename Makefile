# Shortcuts over the CMake presets. `cmake --workflow` gives its steps no
# standard input, so `run` builds first and then starts the console itself.
#
# TABLE=dir builds `run` and `grade` on dir/SymbolTable.h and .cpp instead of
# symtab's own table, in a build folder per table (build/table/NAME-HASH) and
# with SANITIZE=1 under AddressSanitizer and UBSan; ARGS='...' passes flags
# to the grader. The build's messages then go to standard error, so standard
# output holds the program's output only.
.PHONY: run grade test asan fuzz bench install package format tidy clean

# Where `make install` puts bin/ and share/man/.
PREFIX ?= /usr/local
# The core that `make bench` pins the benchmark to.
BENCH_CORE ?= 1
BENCH_FLAGS = --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.1

ifdef TABLE
table_dir := $(abspath $(TABLE))
table_build := build/table/$(notdir $(table_dir))-$(shell printf '%s' \
  '$(table_dir)' | cksum | cut -d' ' -f1)$(if $(filter-out 0,$(SANITIZE)),-sanitize)
build_table = sh cmake/BuildTable.sh '$(table_dir)' '$(table_build)' \
  '$(SANITIZE)' $(1)

run:
	@$(call build_table,symtab)
	@./$(table_build)/symtab

grade:
	@$(call build_table,symtab-grade)
	@./$(table_build)/symtab-grade $(ARGS)
else
run:
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab
	./build/default/symtab

grade:
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab-grade
	./build/default/symtab-grade $(ARGS)
endif

# symtab_test_tools fails, saying what to install, when GoogleTest or
# valgrind was missing at configure time.
test:
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab_test_tools
	cmake --workflow --preset default

asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan --target symtab_test_tools
	cmake --workflow --preset asan

fuzz:
	cmake --workflow --preset fuzz
	bash fuzz/run-fuzzers.sh 60

# The hash spread and the benchmark, then their charts in bench/ from the
# JSON output of both.
bench:
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab_bench symtab_hash_spread
	./build/default/symtab_hash_spread
	./build/default/symtab_hash_spread --json >build/default/hash-spread.json
	taskset -c $(BENCH_CORE) ./build/default/symtab_bench $(BENCH_FLAGS) \
	  --benchmark_out=build/default/bench.json --benchmark_out_format=json
	python3 bench/charts.py --bench build/default/bench.json \
	  --spread build/default/hash-spread.json --out bench \
	  --command "taskset -c $(BENCH_CORE) symtab_bench $(BENCH_FLAGS)"

install:
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab symtab-grade
	cmake --install build/default --prefix "$(PREFIX)"

# build/default/symtab_VERSION_ARCH.deb
package:
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab symtab-grade
	cd build/default && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

tidy:
	cmake --preset default >/dev/null
	run-clang-tidy -quiet -p build/default $$(git ls-files 'src/*.cpp' 'tests/*.cpp')

clean:
	rm -rf build
