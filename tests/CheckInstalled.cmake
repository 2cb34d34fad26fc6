# Included by RunInstall.cmake and RunPackage.cmake once they have laid out
# the installed files under ROOT: fails unless the programs, the grader's
# host and the manual pages are where they belong, then runs the console
# found there on INPUT, which must give EXPECTED (see RunGolden.cmake), and
# the grader found there on grade.in beside INPUT, which must give grade.out:
# it finds its host from where it is installed. The pages' names
# end in MAN_SUFFIX: nothing for `cmake --install`, .gz in the package.
foreach(file bin/symtab bin/symtab-grade lib/symtab/symtab-host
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
