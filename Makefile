# Shortcuts over the CMake presets. `cmake --workflow` gives its steps no
# standard input, so `run` builds first and then starts the console itself.
.PHONY: run grade test asan fuzz bench format tidy clean

run:
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab
	./build/default/symtab

grade:
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab-grade
	./build/default/symtab-grade

test:
	cmake --workflow --preset default

asan:
	cmake --workflow --preset asan

fuzz:
	cmake --workflow --preset fuzz
	bash fuzz/run-fuzzers.sh 60

bench:
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab_bench symtab_hash_spread
	./build/default/symtab_hash_spread
	taskset -c 1 ./build/default/symtab_bench --benchmark_repetitions=5 \
	  --benchmark_enable_random_interleaving=true \
	  --benchmark_report_aggregates_only=true --benchmark_min_time=0.1

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

tidy:
	cmake --preset default >/dev/null
	run-clang-tidy -quiet -p build/default $$(git ls-files 'src/*.cpp' 'tests/*.cpp')

clean:
	rm -rf build
