cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
# Grades the table in tests/tables/TABLE through `make grade TABLE=...`, as a
# user would, and checks the report against the sound table's (SOUND, the
# report of the case "sound"), the JSON and the exit status:
#   -DSOURCE=... -DTABLE=name -DSANITIZE=0|1 -DOUT=dir
#   -DNOTE=regex: the line that must follow each ending (a sanitizer's)
#   -DFAILED="N=ending line|..." (tests that end early; 'bonus' for the
#    closing report) -DSCORE=n -DLEAKS=0|1 -DSOUND=file
#   -DBUILD_ERROR="line": the build must fail with a line that starts so on
#    standard error, before the compiler's messages.
# With SOUND empty (the sound table) it checks the report against the
# in-process run's and writes OUT/TABLE.out for other cases to compare with.
set(ENV{MAKEFLAGS} "")
# make grade takes TABLE relative to the folder it was typed in, as a shell
# would tell it: SOURCE.
set(ENV{PWD} "${SOURCE}")
set(ENV{MAKELEVEL} "")
file(MAKE_DIRECTORY "${OUT}")
set(name "${TABLE}")
if(SANITIZE)
  set(name "${TABLE}-sanitize")
endif()
set(json_file "${OUT}/${name}.json")
file(REMOVE "${json_file}")
execute_process(
  COMMAND make -s --no-print-directory -C "${SOURCE}" grade
    "TABLE=tests/tables/${TABLE}" "SANITIZE=${SANITIZE}"
    "ARGS=--time-limit 1 --json ${json_file} --build-share ${SOURCE}/tests/tables/sound"
  INPUT_FILE "${SOURCE}/tests/golden/grade.in"
  WORKING_DIRECTORY "${SOURCE}"
  OUTPUT_VARIABLE report
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 600)
file(WRITE "${OUT}/${name}.out" "${report}")
file(WRITE "${OUT}/${name}.err" "${errors}")

if(DEFINED BUILD_ERROR)
  if(status STREQUAL "0")
    message(FATAL_ERROR "the build of ${TABLE} did not fail")
  endif()
  string(FIND "${errors}" "${BUILD_ERROR}" line_at)
  string(FIND "${errors}" "error" first_error)
  if(line_at LESS 0 OR (first_error GREATER_EQUAL 0 AND
                        first_error LESS line_at))
    message(FATAL_ERROR "expected '${BUILD_ERROR}' before the compiler's "
      "errors; standard error was:\n${errors}")
  endif()
  if(NOT report STREQUAL "")
    message(FATAL_ERROR "a failed build wrote to standard output:\n${report}")
  endif()
  # The gradebook still gets its entry: score 0, and why.
  file(READ "${json_file}" json)
  string(JSON json_score GET "${json}" score)
  string(JSON json_build GET "${json}" extra_data build)
  string(JSON json_output GET "${json}" output)
  string(FIND "${json_output}" "${BUILD_ERROR}" reason_at)
  if(NOT json_score EQUAL 0 OR NOT json_build STREQUAL "failed" OR
     reason_at LESS 0)
    message(FATAL_ERROR "the JSON of a failed build is not score 0 with its "
      "reason:\n${json}")
  endif()
  return()
endif()

if(NOT status STREQUAL "0")
  message(FATAL_ERROR "make grade ended with status '${status}':\n${errors}")
endif()
if(NOT SOUND)
  # The sound table's report through its table hosts is the one that the
  # suite writes when it runs every test in one process on that table:
  # tests/golden/sound-table.out, written so by a build of the suite on it.
  file(READ "${SOURCE}/tests/golden/sound-table.out" in_process)
  if(NOT in_process STREQUAL report)
    message(FATAL_ERROR "the report differs from the in-process one, "
      "tests/golden/sound-table.out; see ${OUT}/${name}.out")
  endif()
  return()
endif()
file(READ "${SOUND}" sound)

# The part of `text` from `begin` to `end` (markers that must be there).
function(part text begin end result)
  string(FIND "${text}" "${begin}" from)
  if(from LESS 0)
    message(FATAL_ERROR "no '${begin}' in the report")
  endif()
  string(SUBSTRING "${text}" ${from} -1 rest)
  string(LENGTH "${begin}" skip)
  string(SUBSTRING "${rest}" ${skip} -1 after)
  string(FIND "${after}" "${end}" to)
  if(to LESS 0)
    message(FATAL_ERROR "no '${end}' after '${begin}' in the report")
  endif()
  math(EXPR to "${to} + ${skip}")
  string(SUBSTRING "${rest}" 0 ${to} piece)
  string(REGEX REPLACE "   Total passed so far = [^\n]*\n" "" piece "${piece}")
  set(${result} "${piece}" PARENT_SCOPE)
endfunction()

# Checks one part: as the sound run's, or, ending early, what the sound run
# wrote up to that point, then `ending` (and the fail line for a test).
function(check_part label faulty good ending is_test)
  if(NOT ending STREQUAL "" AND NOT NOTE STREQUAL "")
    # The line after the ending that says what the sanitizer found.
    string(FIND "${faulty}" "${ending}\n" ending_at REVERSE)
    string(LENGTH "${ending}\n" ending_length)
    math(EXPR note_at "${ending_at} + ${ending_length}")
    string(SUBSTRING "${faulty}" ${note_at} -1 after)
    string(REGEX MATCH "^${NOTE}" note "${after}")
    if(ending_at LESS 0 OR note STREQUAL "")
      message(FATAL_ERROR "${label} lacks the note '${NOTE}' after its "
        "ending:\n${faulty}")
    endif()
    string(LENGTH "${note}" note_length)
    string(SUBSTRING "${after}" ${note_length} -1 rest)
    string(SUBSTRING "${faulty}" 0 ${note_at} faulty)
    string(APPEND faulty "${rest}")
  endif()
  if(ending STREQUAL "")
    if(NOT faulty STREQUAL good)
      message(FATAL_ERROR "${label} differs from the sound run's:\n"
        "${faulty}\n--- sound:\n${good}")
    endif()
    return()
  endif()
  set(tail "${ending}\n")
  if(is_test)
    string(APPEND tail " Failed Test \n")
  endif()
  string(FIND "${faulty}" "${tail}" at REVERSE)
  string(LENGTH "${faulty}" length)
  string(LENGTH "${tail}" tail_length)
  math(EXPR expected_at "${length} - ${tail_length}")
  if(NOT at EQUAL expected_at)
    message(FATAL_ERROR "${label} does not end with '${ending}':\n${faulty}")
  endif()
  string(SUBSTRING "${faulty}" 0 ${at} written)
  string(LENGTH "${written}" written_length)
  string(SUBSTRING "${good}" 0 ${written_length} good_start)
  if(NOT written STREQUAL good_start)
    message(FATAL_ERROR "${label} wrote what the sound run did not:\n"
      "${written}\n--- sound:\n${good}")
  endif()
endfunction()

# Endings by test number, from FAILED.
string(REPLACE "|" ";" failures "${FAILED}")
set(failed_numbers "")
foreach(failure IN LISTS failures)
  string(FIND "${failure}" "=" eq)
  string(SUBSTRING "${failure}" 0 ${eq} number)
  math(EXPR eq "${eq} + 1")
  string(SUBSTRING "${failure}" ${eq} -1 ending_${number})
  list(APPEND failed_numbers ${number})
endforeach()

file(READ "${json_file}" json)
string(JSON json_score GET "${json}" score)
if(NOT json_score EQUAL SCORE)
  message(FATAL_ERROR "the JSON score is ${json_score}, not ${SCORE}")
endif()
string(JSON test_count LENGTH "${json}" tests)
if(NOT test_count EQUAL 15)
  message(FATAL_ERROR "the JSON has ${test_count} tests, not 15")
endif()

foreach(n RANGE 1 14)
  math(EXPR next "${n} + 1")
  set(end "\nTest #${next} ")
  if(n EQUAL 14)
    set(end "\n\nSummary: ")
  endif()
  part("${report}" "\nTest #${n} " "${end}" faulty)
  part("${sound}" "\nTest #${n} " "${end}" good)
  check_part("test ${n}" "${faulty}" "${good}" "${ending_${n}}" TRUE)

  math(EXPR i "${n} - 1")
  string(JSON entry_status GET "${json}" tests ${i} status)
  string(JSON entry_output GET "${json}" tests ${i} output)
  string(JSON entry_score GET "${json}" tests ${i} score)
  if(n IN_LIST failed_numbers)
    set(expected_status failed)
    string(FIND "${entry_output}" "${ending_${n}}\n" at)
    string(FIND "${entry_output}" " Failed Test \n" fail_at)
    if(at LESS 0 OR fail_at LESS at OR NOT entry_score EQUAL 0)
      message(FATAL_ERROR "JSON test ${n} lacks its ending or has points")
    endif()
  else()
    set(expected_status passed)
    string(JSON leaked ERROR_VARIABLE no_leak GET "${json}" tests ${i}
      extra_data leaked)
    if(LEAKS AND NOT leaked STREQUAL "ON")
      message(FATAL_ERROR "JSON test ${n} does not report its leak")
    endif()
    if(NOT LEAKS AND no_leak STREQUAL "NOTFOUND")
      message(FATAL_ERROR "JSON test ${n} reports a leak")
    endif()
  endif()
  if(NOT entry_status STREQUAL expected_status)
    message(FATAL_ERROR "JSON test ${n} is ${entry_status}")
  endif()
  string(FIND "${entry_output}" "Test #${n} " at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "JSON test ${n}'s output is not its part:\n"
      "${entry_output}")
  endif()
endforeach()

part("${report}" "\nBONUS INFO:" "Enter 1 and return" faulty)
part("${sound}" "\nBONUS INFO:" "Enter 1 and return" good)
if(LEAKS)
  # The grader's own line after the closing report names every part that
  # leaked: each test that finished, and the bonus report.
  set(leaked_tests "")
  foreach(n RANGE 1 14)
    if(NOT n IN_LIST failed_numbers)
      list(APPEND leaked_tests ${n})
    endif()
  endforeach()
  list(JOIN leaked_tests ", " leaked_tests)
  set(leak_line "   LeakSanitizer found memory never freed in tests ${leaked_tests} and the bonus report (leaks cost no points)\n")
  string(FIND "${faulty}" "${leak_line}" leak_at)
  if(leak_at LESS 0)
    message(FATAL_ERROR "the closing report lacks the line\n${leak_line}:\n${faulty}")
  endif()
  string(REPLACE "${leak_line}" "" faulty "${faulty}")
endif()
check_part("the closing report" "${faulty}" "${good}" "${ending_bonus}" FALSE)

list(REMOVE_ITEM failed_numbers bonus)
if(failed_numbers)
  set(award failed)
else()
  set(award passed)
endif()
string(JSON award_status GET "${json}" tests 14 status)
if(NOT award_status STREQUAL award)
  message(FATAL_ERROR "the JSON award is ${award_status}, not ${award}")
endif()
string(FIND "${report}"
  "\n **** Your preliminary score is ${SCORE} (Subject to review)\n" at)
if(at LESS 0)
  message(FATAL_ERROR "the report's score is not ${SCORE}")
endif()
