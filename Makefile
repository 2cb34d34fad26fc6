# Shortcuts over the CMake presets. `cmake --workflow` gives its steps no
# standard input, so `run` builds first and then starts the console itself.
# `make run` and `make grade` write the program's output alone: the build's
# messages are kept aside and shown on standard error only when it fails
# (cmake/QuietBuild.sh), or as they come with V=1, which also shows the
# recipes' commands.
#
# TABLE=dir runs `grade` on dir's table (symtab-grade dir, which builds the
# table's host into its cache), with SANITIZE=1 under AddressSanitizer and
# UBSan; ARGS='...' passes flags to the grader. `run` builds the console on
# dir/SymbolTable.h and .cpp instead of symtab's own table, in a build folder
# per table (build/table/HASH), whose messages are shown when it fails or
# warns.
.PHONY: autograder run grade test asan fuzz bench install package format tidy clean web web-build web-test

# No "Entering directory" lines from this make or any make below it.
MAKEFLAGS += --no-print-directory
ifeq ($(V),1)
Q :=
export SYMTAB_VERBOSE := 1
else
Q := @
unexport SYMTAB_VERBOSE
endif

# Where `make install` puts bin/ and share/man/.
PREFIX ?= /usr/local
# The core that `make bench` pins the benchmark to.
BENCH_CORE ?= 1
BENCH_FLAGS = --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.1

ifdef TABLE
# The folder's name reaches the recipes through the environment, taken as it
# was typed: make never expands it ($(value)), never pastes it into a
# command, and passes it to no sub-make (MAKEOVERRIDES), so nothing in a name
# is ever run. A relative name is relative to where the command was typed:
# the shell's PWD, which make -C leaves as it was. Blanks at the start of a
# name are dropped by make itself; `symtab-grade DIR` takes any name.
export SYMTAB_TABLE := $(value TABLE)
export SYMTAB_CALLER_DIR := $(value PWD)
export SYMTAB_SANITIZE := $(filter-out 0,$(SANITIZE))
export SYMTAB_PAGE_SHARE := $(value SHARE)
unexport TABLE SHARE
MAKEOVERRIDES :=

run:
	$(Q)sh cmake/BuildTable.sh symtab

grade:
	+$(Q)sh cmake/QuietBuild.sh symtab-grade
	$(Q)sh cmake/GradeFolder.sh ./build/default/symtab-grade $(ARGS)
else
run:
	+$(Q)sh cmake/QuietBuild.sh symtab
	$(Q)./build/default/symtab

grade:
	+$(Q)sh cmake/QuietBuild.sh symtab-grade
	$(Q)./build/default/symtab-grade $(ARGS)
endif

# DIR=dir for `new-table`: the starting table written into dir (made if
# absent, no file overwritten), by symtab-grade --new-table. The name is
# taken as typed and reaches the recipe as TABLE's does.
ifdef DIR
export SYMTAB_NEW_TABLE := $(value DIR)
export SYMTAB_CALLER_DIR := $(value PWD)
unexport DIR
MAKEOVERRIDES :=
endif

.PHONY: new-table
new-table:
	@[ -n "$$SYMTAB_NEW_TABLE" ] || { echo "make new-table needs DIR=folder" >&2; exit 2; }
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target symtab-grade >&2
	@sh cmake/NewTableFolder.sh ./build/default/symtab-grade

# symtab_test_tools fails, saying what to install, when GoogleTest or
# valgrind was missing at configure time.
test:
	cmake --preset default >/dev/null
	+cmake --build --preset default --target symtab_test_tools >&2
	+cmake --workflow --preset default

asan:
	cmake --preset asan >/dev/null
	+cmake --build --preset asan --target symtab_test_tools >&2
	+cmake --workflow --preset asan

fuzz:
	+cmake --workflow --preset fuzz
	bash fuzz/run-fuzzers.sh 60

# The hash spread and the benchmark, then their charts in bench/ from the
# JSON output of both.
bench:
	cmake --preset default >/dev/null
	+cmake --build --preset default --target symtab_bench symtab_hash_spread >&2
	./build/default/symtab_hash_spread
	./build/default/symtab_hash_spread --json >build/default/hash-spread.json
	taskset -c $(BENCH_CORE) ./build/default/symtab_bench $(BENCH_FLAGS) \
	  --benchmark_out=build/default/bench.json --benchmark_out_format=json
	python3 bench/charts.py --bench build/default/bench.json \
	  --spread build/default/hash-spread.json --out bench \
	  --command "taskset -c $(BENCH_CORE) symtab_bench $(BENCH_FLAGS)"

install:
	cmake --preset default >/dev/null
	+cmake --build --preset default --target symtab symtab-grade >&2
	cmake --install build/default --prefix "$(PREFIX)"

# build/default/symtab_VERSION_ARCH.deb
package:
	cmake --preset default >/dev/null
	+cmake --build --preset default --target symtab symtab-grade >&2
	cd build/default && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

tidy:
	cmake --preset default >/dev/null
	run-clang-tidy -quiet -p build/default $$(git ls-files 'src/*.cpp' 'tests/*.cpp')

clean:
	rm -rf build

# build/autograder.zip: setup.sh, run_autograder and symtab's sources, for
# an autograding platform (see autograder/).
autograder:
	sh autograder/bundle.sh . build/autograder.zip

# The web page: the table, the console's commands and the grading suite
# built to WebAssembly with Debian's emscripten (whose JavaScript optimiser
# finds Debian's acorn only through NODE_PATH), copied with the page into
# build/web/site and served there on 127.0.0.1. DYNAMIC_EXECUTION=0 keeps
# the bindings from making functions out of text, which the page's
# Content-Security-Policy (web/serve.mjs) refuses.
PORT ?= 8765
WEB_OUT := build/web/site
WEB_SOURCES := src/table/SymbolTable.cpp src/table/LineWriter.cpp src/console/ConsoleCommands.cpp src/grader/report/testMe.cpp \
  web/binding/PageBinding.cpp web/binding/GlibcRand.cpp
WEB_FLAGS := -std=c++17 -O2 -Isrc/table -Isrc/console -Isrc/grader -Wall -Wextra -Wpedantic -Wold-style-cast -Wshadow \
  -fexceptions --bind -sMODULARIZE -sEXPORT_ES6 -sENVIRONMENT=web,worker \
  -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=1gb -sINCOMING_MODULE_JS_API=[instantiateWasm] \
  -sDYNAMIC_EXECUTION=0 $(if $(CI),-Werror)

# TABLE=dir builds the page on dir's table instead, into a folder of its
# own (build/web-table/HASH/site, see web/build-table.sh), which `web` serves;
# SHARE=dir2 names a folder the table includes from, as symtab-grade's
# --build-share does.
ifdef TABLE
web: page-builder
	@site=$$(sh web/build-table.sh) && node web/serve.mjs "$$site" $(PORT)

web-build: page-builder
	@sh web/build-table.sh

.PHONY: page-builder
# One configure and build at a time, however many pages are built at once.
page-builder:
	@mkdir -p build
	@flock build/.page-builder.lock sh -c 'cmake --preset default >/dev/null && cmake --build --preset default --target symtab-page-build >&2'
else
web: web-build
	node web/serve.mjs $(WEB_OUT) $(PORT)

web-build: $(WEB_OUT)/symtab.mjs
	mkdir -p $(WEB_OUT)
	cp web/site/* $(WEB_OUT)/
endif

$(WEB_OUT)/symtab.mjs: $(WEB_SOURCES) src/table/SymbolTable.h src/table/ChainAccess.h src/table/LineWriter.h src/console/ConsoleCommands.h src/grader/report/testMe.h src/grader/report/SuiteParts.h web/binding/StreamGuards.h
	@command -v em++ >/dev/null || { echo "make web needs Debian's emscripten: apt-get install emscripten" >&2; exit 1; }
	mkdir -p $(WEB_OUT)
	NODE_PATH=/usr/share/nodejs em++ $(WEB_FLAGS) $(WEB_SOURCES) -o $@

# The page's tests: the binding in Node, then the page in headless Chromium
# against the console's own output.
web-test: web-build
	cmake --preset default >/dev/null
	+cmake --build --preset default --target symtab symtab-grade symtab-page-build >&2
	cd web && npm ci --no-audit --no-fund >/dev/null
	node --test web/test/*.test.mjs
