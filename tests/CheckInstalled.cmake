# Included by RunInstall.cmake and RunPackage.cmake once they have laid out
# the installed files under ROOT: fails unless the programs and their manual
# pages are where GNUInstallDirs puts them, then runs the console found there
# on INPUT, which must give EXPECTED (see RunGolden.cmake). The pages' names
# end in MAN_SUFFIX: nothing for `cmake --install`, .gz in the package.
foreach(file bin/symtab bin/symtab-grade share/man/man1/symtab.1${MAN_SUFFIX}
    share/man/man1/symtab-grade.1${MAN_SUFFIX} ${EXTRA_FILES})
  if(NOT EXISTS "${ROOT}/${file}")
    message(FATAL_ERROR "${ROOT}/${file} was not installed")
  endif()
endforeach()
set(PROGRAM "${ROOT}/bin/symtab")
set(ACTUAL "${WORK_DIR}/sample.actual")
include("${CMAKE_CURRENT_LIST_DIR}/RunGolden.cmake")
