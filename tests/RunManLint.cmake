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

# With EXAMPLE (a golden .out file), the rendered EXAMPLES section must show,
# indented below its first "$ " command line, exactly that output: line for
# line, blank lines counted, up to the trailing blanks that man drops. A
# no-break space (how the page keeps man from squeezing two blank lines into
# one) counts as a blank.
if(DEFINED EXAMPLE)
  string(FIND "${rendered}" "\nEXAMPLES\n" at)
  string(SUBSTRING "${rendered}" ${at} -1 examples)
  if(NOT examples MATCHES "\n( +)\\$ [^\n]*\n")
    message(FATAL_ERROR "${PAGE} has no '$ ' command line in EXAMPLES:\n${examples}")
  endif()
  set(indent "${CMAKE_MATCH_1}")
  string(FIND "${examples}" "${CMAKE_MATCH_0}" at)
  string(LENGTH "${CMAKE_MATCH_0}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${examples}" ${at} -1 examples)
  # The command's output: the lines that follow it, each indented as far or
  # empty, less the blank lines that part it from the next paragraph.
  string(REGEX MATCH "^((${indent}[^\n]*)?\n)*" shown "${examples}")
  string(REGEX REPLACE "\n+$" "\n" shown "${shown}")
  string(REGEX REPLACE "(^|\n)${indent}" "\\1" shown "${shown}")
  string(ASCII 194 160 no_break_space)
  string(REPLACE "${no_break_space}" "" shown "${shown}")
  file(READ "${EXAMPLE}" expected)
  string(REGEX REPLACE " +\n" "\n" expected "${expected}")
  if(NOT shown STREQUAL expected)
    # Indented, so that message() keeps each line as it is.
    string(REPLACE "\n" "\n  " shown "  ${shown}")
    string(REPLACE "\n" "\n  " expected "  ${expected}")
    message(FATAL_ERROR "${PAGE}'s example does not show ${EXAMPLE}:\n"
      "shown:\n${shown}\nexpected:\n${expected}")
  endif()
endif()
