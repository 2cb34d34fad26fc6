# Runs LINTIAN on the one .deb in PACKAGE_DIR (built there by the package.deb
# test) and fails on every error, warning or info tag it reports that the
# table below does not accept, and on every accepted tag it no longer
# reports, so the table says exactly what the package still lacks.

# Tags the package draws on purpose: "tag: why it is accepted" (no
# semicolons: each entry is one item of a CMake list).
set(accepted
  "hardening-no-bindnow: the programs are linked with the project's own flags, not dpkg-buildflags' -Wl,-z,now, and neither runs with privileges"
  "hardening-no-fortify-functions: the programs are compiled with the project's own flags, not dpkg-buildflags' -D_FORTIFY_SOURCE=2, and neither runs with privileges")

file(GLOB debs "${PACKAGE_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${PACKAGE_DIR} holds ${count} .deb files, not one")
endif()

# --fail-on none: the tags decide here, so a non-zero status means lintian
# itself could not check the package.
execute_process(
  COMMAND "${LINTIAN}" --display-info --fail-on none --tag-display-limit 0
    "${debs}"
  OUTPUT_VARIABLE report
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 110)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "lintian ended with status '${status}':\n${report}${errors}")
endif()

# Each reported tag is a line "L: package: tag [context]"; only the level and
# the tag are taken, so no context reaches a CMake list.
string(REGEX MATCHALL "\n[EWI]: [^ \n]+ [^ \n]+" hits "\n${report}")
set(reported)
set(unexpected)
foreach(hit IN LISTS hits)
  string(REGEX REPLACE "^\n[EWI]: [^ ]+ " "" tag "${hit}")
  list(APPEND reported "${tag}")
  set(known FALSE)
  foreach(entry IN LISTS accepted)
    string(FIND "${entry}" "${tag}: " at)
    if(at EQUAL 0)
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    string(STRIP "${hit}" line)
    list(APPEND unexpected "${line}")
  endif()
endforeach()

set(stale)
foreach(entry IN LISTS accepted)
  string(REGEX REPLACE ":.*" "" tag "${entry}")
  list(FIND reported "${tag}" index)
  if(index EQUAL -1)
    list(APPEND stale "${tag}")
  endif()
endforeach()

set(problems "")
if(unexpected)
  list(REMOVE_DUPLICATES unexpected)
  list(JOIN unexpected "\n  " unexpected)
  string(APPEND problems
    "lintian reports tags that tests/RunLintian.cmake does not accept:\n  ${unexpected}\n")
endif()
if(stale)
  list(JOIN stale "\n  " stale)
  string(APPEND problems
    "lintian no longer reports these accepted tags (drop them from the table):\n  ${stale}\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}The whole report:\n${report}")
endif()
