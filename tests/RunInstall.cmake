# Installs the build in BUILD_DIR under the prefix WORK_DIR/prefix, checks
# that the programs and their manual pages are where GNUInstallDirs puts
# them, and runs the installed console on INPUT, which must give EXPECTED.
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  OUTPUT_QUIET
  RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "cmake --install ended with status '${status}'")
endif()
set(ROOT "${prefix}")
include("${CMAKE_CURRENT_LIST_DIR}/CheckInstalled.cmake")
