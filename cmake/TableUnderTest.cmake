# The console built on a table from another folder (make run TABLE=dir):
# SYMTAB_TABLE_DIR/SymbolTable.h and SymbolTable.cpp, and nothing else of
# that folder. Included by the top-level CMakeLists.txt, which stops after it.
# (The grader needs no such build: symtab-grade DIR builds that table's host.)
#
# A quoted #include looks in the including file's own folder first, so the
# console's sources are copied into this build folder and the copies
# compiled: from there, "SymbolTable.h" can only be the table's.
# The table's own warnings are the table's business: its folder is a system
# include folder for our sources, and its SymbolTable.cpp is built without
# our warning flags. Each compile and link step goes through
# TableBuildStep.sh, which names the folder and the step when one fails.

option(SYMTAB_TABLE_SANITIZE
  "Build the table and the console with AddressSanitizer and UBSan" OFF)

get_filename_component(table_dir "${SYMTAB_TABLE_DIR}" ABSOLUTE)
foreach(file SymbolTable.h SymbolTable.cpp)
  if(NOT EXISTS "${table_dir}/${file}")
    message(FATAL_ERROR
      "symtab: the table folder ${table_dir} has no ${file}")
  endif()
endforeach()

set(copies "${CMAKE_BINARY_DIR}/suite")
file(GLOB console_files RELATIVE "${PROJECT_SOURCE_DIR}/src/console"
  "${PROJECT_SOURCE_DIR}/src/console/*.h"
  "${PROJECT_SOURCE_DIR}/src/console/*.cpp")
foreach(file IN LISTS console_files)
  configure_file("${PROJECT_SOURCE_DIR}/src/console/${file}"
    "${copies}/${file}" COPYONLY)
endforeach()

set(step sh "${PROJECT_SOURCE_DIR}/cmake/TableBuildStep.sh" "${table_dir}")
set(CMAKE_CXX_COMPILER_LAUNCHER ${step})
set(CMAKE_CXX_LINKER_LAUNCHER ${step})
if(SYMTAB_TABLE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=address,undefined)
endif()

add_library(symtab_core "${table_dir}/SymbolTable.cpp")
target_include_directories(symtab_core SYSTEM PUBLIC "${table_dir}")

list(TRANSFORM symtab_console_sources PREPEND "${copies}/")
add_library(symtab_console ${symtab_console_sources})
target_link_libraries(symtab_console PUBLIC symtab_core
  PRIVATE symtab_warnings)

add_executable(symtab "${copies}/main.cpp")
target_link_libraries(symtab PRIVATE symtab_console symtab_warnings)
target_compile_definitions(symtab PRIVATE SYMTAB_VERSION="${PROJECT_VERSION}")
