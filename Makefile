# Shortcuts over the CMake presets. `cmake --workflow` gives its steps no
# standard input, so `run` builds first and then starts the console itself.
.PHONY: run grade test asan format tidy clean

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

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

tidy:
	cmake --preset default >/dev/null
	run-clang-tidy -quiet -p build/default $$(git ls-files 'src/*.cpp' 'tests/*.cpp')

clean:
	rm -rf build
