# Runs PROGRAM, with the arguments ARGS (separated by commas), under
# valgrind memcheck with INPUT on standard input, and fails on any memory
# error or any definite or indirect leak. With LOG_DIR, every program it starts runs
# under memcheck too (--trace-children), each with a log of its own there,
# and each must be as clean; a process ended by SIGKILL leaves a log without
# a summary, which is shown and not counted.
string(REPLACE "," ";" ARGS "${ARGS}")
set(children)
if(LOG_DIR)
  file(REMOVE_RECURSE "${LOG_DIR}")
  file(MAKE_DIRECTORY "${LOG_DIR}")
  set(children --trace-children=yes "--log-file=${LOG_DIR}/vg.%p")
endif()
execute_process(
  COMMAND "${VALGRIND}" --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite,indirect
    --show-leak-kinds=definite,indirect ${children} "${PROGRAM}" ${ARGS}
  INPUT_FILE "${INPUT}"
  OUTPUT_FILE /dev/null
  ERROR_VARIABLE report
  RESULT_VARIABLE status
  TIMEOUT 300)
set(reports "${report}")
if(LOG_DIR)
  file(GLOB logs "${LOG_DIR}/vg.*")
  set(reports)
  foreach(log IN LISTS logs)
    file(READ "${log}" text)
    list(APPEND reports "${text}")
  endforeach()
  list(LENGTH logs count)
  message(STATUS "${count} processes under memcheck")
endif()
set(failed)
foreach(text IN LISTS reports)
  string(REGEX MATCHALL "==[0-9]+== (Command:|ERROR SUMMARY|   definitely lost|   indirectly lost|  total heap usage)[^\n]*" summary "${text}")
  foreach(line IN LISTS summary)
    message(STATUS "${line}")
  endforeach()
  string(REGEX MATCH "ERROR SUMMARY: ([0-9]+) errors" errors "${text}")
  if(errors AND NOT CMAKE_MATCH_1 STREQUAL "0")
    list(APPEND failed "${text}")
  endif()
endforeach()
if(NOT status STREQUAL "0" OR failed)
  message(FATAL_ERROR "valgrind ended with status '${status}':\n${report}\n${failed}")
endif()
