# Shortcuts over the CMake presets. `cmake --workflow` gives its steps no
# standard input, so `run` builds first and then starts the console itself.
.PHONY: run grade test asan fuzz bench format tidy clean web web-build web-test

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

# The web page: the table, the console's commands and the grading suite
# built to WebAssembly with Debian's emscripten (whose JavaScript optimiser
# finds Debian's acorn only through NODE_PATH), copied with the page into
# build/web/site and served there on 127.0.0.1.
PORT ?= 8765
WEB_OUT := build/web/site
WEB_SOURCES := src/SymbolTable.cpp src/ConsoleCommands.cpp src/testMe.cpp \
  web/binding/PageBinding.cpp web/binding/GlibcRand.cpp
WEB_FLAGS := -std=c++17 -O2 -Isrc -Wall -Wextra -Wpedantic -Wold-style-cast \
  -fexceptions --bind -sMODULARIZE -sEXPORT_ES6 -sENVIRONMENT=web,worker \
  -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=1gb -sINCOMING_MODULE_JS_API=[instantiateWasm] \
  $(if $(CI),-Werror)

web: web-build
	node web/serve.mjs $(WEB_OUT) $(PORT)

web-build: $(WEB_OUT)/symtab.mjs
	mkdir -p $(WEB_OUT)
	cp web/site/* $(WEB_OUT)/

$(WEB_OUT)/symtab.mjs: $(WEB_SOURCES) src/SymbolTable.h src/ConsoleCommands.h src/testMe.h
	@command -v em++ >/dev/null || { echo "make web needs Debian's emscripten: apt-get install emscripten" >&2; exit 1; }
	mkdir -p $(WEB_OUT)
	NODE_PATH=/usr/share/nodejs em++ $(WEB_FLAGS) $(WEB_SOURCES) -o $@

# The page's tests: the binding in Node, then the page in headless Chromium
# against the console's own output.
web-test: web-build
	cmake --preset default >/dev/null
	cmake --build --preset default --target symtab symtab-grade
	cd web && npm ci --no-audit --no-fund >/dev/null
	node --test web/test/*.test.mjs
