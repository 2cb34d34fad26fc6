# Renders the manual page PAGE with `man --warnings -l` and fails on any
# warning (groff writes them on standard error), on a failed run, or when a
# section that every page needs is missing from the rendered text.
set(ENV{MANWIDTH} 80)
set(ENV{LC_ALL} C.UTF-8)
execute_process(
  COMMAND "${MAN}" --warnings -l "${PAGE}"
  OUTPUT_VARIABLE rendered
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status
  TIMEOUT 50)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "man ended with status '${status}':\n${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "man warns about ${PAGE}:\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO")
  if(NOT rendered MATCHES "\n${section}\n")
    message(FATAL_ERROR "${PAGE} has no ${section} section:\n${rendered}")
  endif()
endforeach()
