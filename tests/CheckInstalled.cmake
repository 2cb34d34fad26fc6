# Included by RunInstall.cmake and RunPackage.cmake once they have laid out
# the installed files under ROOT: fails unless the programs, the grader's
# host and the manual pages are where they belong, then runs the console
# found there on INPUT, which must give EXPECTED (see RunGolden.cmake), and
# the grader found there on grade.in beside INPUT, which must give grade.out:
# it finds its host from where it is installed. The pages' names
# end in MAN_SUFFIX: nothing for `cmake --install`, .gz in the package.
foreach(file bin/symtab bin/symtab-grade lib/symtab/symtab-host
    lib/symtab/symtab-launcher lib/symtab/symtab-layout
    share/man/man1/symtab.1${MAN_SUFFIX}
    share/man/man1/symtab-grade.1${MAN_SUFFIX} ${EXTRA_FILES})
  if(NOT EXISTS "${ROOT}/${file}")
    message(FATAL_ERROR "${ROOT}/${file} was not installed")
  endif()
endforeach()
set(PROGRAM "${ROOT}/bin/symtab")
set(ACTUAL "${WORK_DIR}/sample.actual")
include("${CMAKE_CURRENT_LIST_DIR}/RunGolden.cmake")

get_filename_component(golden "${INPUT}" DIRECTORY)
set(PROGRAM "${ROOT}/bin/symtab-grade")
set(INPUT "${golden}/grade.in")
set(EXPECTED "${golden}/grade.out")
set(ACTUAL "${WORK_DIR}/grade.actual")
include("${CMAKE_CURRENT_LIST_DIR}/RunGolden.cmake")

# The installed grader grades another folder's table from the host sources
# it installed: the table is a copy outside the source tree, and where
# bubblewrap runs, the source tree's src/ is hidden from the grader.
get_filename_component(source "${golden}/../.." ABSOLUTE)
set(table "${WORK_DIR}/a table")
file(REMOVE_RECURSE "${table}")
file(COPY "${source}/tests/tables/sound/SymbolTable.h"
  "${source}/tests/tables/sound/SymbolTable.cpp" DESTINATION "${table}")
set(grade "${ROOT}/bin/symtab-grade" --sandbox off "${table}")
set(grade_hidden)
find_program(BWRAP bwrap)
if(BWRAP)
  execute_process(COMMAND "${BWRAP}" --dev-bind / / --tmpfs "${source}/src"
      -- /bin/true RESULT_VARIABLE hiding)
  if(hiding STREQUAL "0")
    set(grade "${BWRAP}" --dev-bind / / --tmpfs "${source}/src" -- ${grade})
    set(grade_hidden "${BWRAP}" --dev-bind / / --tmpfs "${source}/src" --)
  endif()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "XDG_CACHE_HOME=${WORK_DIR}/cache" ${grade}
  INPUT_FILE "${golden}/grade.in"
  OUTPUT_VARIABLE report
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 120)
file(READ "${golden}/sound-table.out" expected)
if(NOT status STREQUAL "0" OR NOT report STREQUAL expected)
  message(FATAL_ERROR "the installed symtab-grade did not grade a copy of "
    "tests/tables/sound as the sound table (status ${status}):\n${errors}")
endif()

# The installed grader writes the starting table it installed.
set(new_table "${WORK_DIR}/new table")
file(REMOVE_RECURSE "${new_table}")
execute_process(
  COMMAND ${grade_hidden} "${ROOT}/bin/symtab-grade" --new-table "${new_table}"
  OUTPUT_QUIET
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 60)
foreach(file SymbolTable.h SymbolTable.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
      "${source}/src/grader/starter/${file}" "${new_table}/${file}"
    RESULT_VARIABLE differs)
  if(NOT status STREQUAL "0" OR NOT differs STREQUAL "0")
    message(FATAL_ERROR "the installed symtab-grade --new-table did not "
      "write the starting ${file} (status ${status}):\n${errors}")
  endif()
endforeach()
