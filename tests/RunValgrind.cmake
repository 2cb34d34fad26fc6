# Runs PROGRAM under valgrind memcheck with INPUT on standard input, and
# fails on any memory error or any definite or indirect leak.
execute_process(
  COMMAND "${VALGRIND}" --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite,indirect
    --show-leak-kinds=definite,indirect "${PROGRAM}"
  INPUT_FILE "${INPUT}"
  OUTPUT_FILE /dev/null
  ERROR_VARIABLE report
  RESULT_VARIABLE status
  TIMEOUT 300)
string(REGEX MATCHALL "==[0-9]+== (ERROR SUMMARY|   definitely lost|   indirectly lost|  total heap usage)[^\n]*" summary "${report}")
foreach(line IN LISTS summary)
  message(STATUS "${line}")
endforeach()
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "valgrind ended with status '${status}':\n${report}")
endif()
