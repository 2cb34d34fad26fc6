# Installs the build in BUILD_DIR under WORK_DIR/prefix and builds the page
# on SOURCE's tests/tables/sound with the installed `symtab-grade --page`,
# from what it installed: where bubblewrap runs, the source tree's src/ and
# web/ are hidden from it. The site must hold the page's files and the
# table's modules. Without em++ on PATH it must say so in one line, status 2.
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  OUTPUT_QUIET
  RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "cmake --install ended with status '${status}'")
endif()
set(grade "${prefix}/bin/symtab-grade")

# PATH without em++ (nor anything else).
file(MAKE_DIRECTORY "${WORK_DIR}/empty")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK_DIR}/empty"
    "XDG_CACHE_HOME=${WORK_DIR}/cache"
    "${grade}" --page "${SOURCE}/tests/tables/sound" --out "${WORK_DIR}/none"
  OUTPUT_VARIABLE printed
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 30)
if(NOT status STREQUAL "2" OR NOT printed STREQUAL "" OR NOT errors STREQUAL
    "symtab-grade: the page needs em++ (Debian: emscripten)\n")
  message(FATAL_ERROR "symtab-grade --page without em++ on PATH gave status "
    "${status}, printed '${printed}' and said:\n${errors}")
endif()

find_program(EMXX em++)
if(NOT EMXX)
  message(STATUS "em++ not found (Debian: emscripten): the installed page's "
    "build is not tested")
  return()
endif()
set(hide)
find_program(BWRAP bwrap)
if(BWRAP)
  execute_process(COMMAND "${BWRAP}" --dev-bind / / --tmpfs "${SOURCE}/src"
      --tmpfs "${SOURCE}/web" -- /bin/true RESULT_VARIABLE hiding)
  if(hiding STREQUAL "0")
    set(hide "${BWRAP}" --dev-bind / / --tmpfs "${SOURCE}/src"
      --tmpfs "${SOURCE}/web" --)
  endif()
endif()
# The table is a copy in a folder whose name a shell would split.
set(table "${WORK_DIR}/a table; true")
file(COPY "${SOURCE}/tests/tables/sound/SymbolTable.h"
  "${SOURCE}/tests/tables/sound/SymbolTable.cpp" DESTINATION "${table}")
set(site "${WORK_DIR}/the site")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "XDG_CACHE_HOME=${WORK_DIR}/cache"
    ${hide} "${grade}" --page "${table}" --out "${site}"
  OUTPUT_VARIABLE printed
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 600)
file(REAL_PATH "${prefix}/share/symtab/web" web)
set(serve "node '${web}/serve.mjs' '${site}'\n")
if(NOT status STREQUAL "0" OR NOT printed STREQUAL serve)
  message(FATAL_ERROR "the installed symtab-grade --page did not build the "
    "page (status ${status}), printed '${printed}', said:\n${errors}")
endif()
file(GLOB pageFiles RELATIVE "${SOURCE}/web/site" "${SOURCE}/web/site/*")
foreach(file ${pageFiles} symtab.mjs symtab.wasm symtab-checked.mjs
    symtab-checked.wasm)
  if(NOT EXISTS "${site}/${file}")
    message(FATAL_ERROR "the page's site has no ${file}")
  endif()
endforeach()
# table.json is the student's table's, not the page's own.
file(READ "${site}/table.json" facts)
if(NOT facts MATCHES "\"student\": *true")
  message(FATAL_ERROR "the site's table.json is not a student's table's:\n"
    "${facts}")
endif()
