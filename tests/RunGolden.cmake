# Runs PROGRAM with INPUT on standard input, writes its standard output to
# ACTUAL, and fails unless it exits with 0 and ACTUAL equals EXPECTED.
get_filename_component(actual_dir "${ACTUAL}" DIRECTORY)
file(MAKE_DIRECTORY "${actual_dir}")
execute_process(
  COMMAND "${PROGRAM}"
  INPUT_FILE "${INPUT}"
  OUTPUT_FILE "${ACTUAL}"
  RESULT_VARIABLE status
  TIMEOUT 50)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with status '${status}'")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E compare_files "${EXPECTED}" "${ACTUAL}"
  RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u "${EXPECTED}" "${ACTUAL}")
  message(FATAL_ERROR "output differs from ${EXPECTED}; see ${ACTUAL}")
endif()
