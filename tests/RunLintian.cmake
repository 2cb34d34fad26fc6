# Runs LINTIAN on the one .deb in PACKAGE_DIR (built there by the package.deb
# test) and fails on every error, warning or info tag it reports that the
# table below does not accept, and on every accepted tag it no longer
# reports, so the table says exactly what the package still lacks.

# Tags the package draws on purpose: "tag: why it is accepted" (no
# semicolons: each entry is one item of a CMake list).
set(accepted
  "hardening-no-bindnow: the programs are linked with the project's own flags, not dpkg-buildflags' -Wl,-z,now, and neither runs with privileges"
  "hardening-no-fortify-functions: the programs are compiled with the project's own flags, not dpkg-buildflags' -D_FORTIFY_SOURCE=2, and neither runs with privileges"
  "package-contains-documentation-outside-usr-share-doc: usr/share/symtab/web/site/index.html is the page that symtab-grade --page builds, not documentation")
# Tags that some builds draw and others do not, each with the exact words
# that follow it ("tag words: why"), so that no other instance of the tag
# passes and none is called stale.
set(accepted_in_some_builds
  "spelling-error-in-binary dimentional dimensional: nlohmann-json's reader of binary formats says so, and a build that keeps the unreached branches of its parser (the sanitizer build) carries the text")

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
# A tag of the second table is excused only when every line of it reads
# with that entry's words. The words are matched in the report's text, never
# split into a list.
set(excused)
foreach(entry IN LISTS accepted_in_some_builds)
  string(REGEX REPLACE ":.*" "" words "${entry}")
  string(REGEX REPLACE " .*" "" tag "${words}")
  string(REGEX MATCHALL "\n[EWI]: [^ \n]+ ${tag} " all "\n${report}")
  string(REGEX MATCHALL "\n[EWI]: [^ \n]+ ${words}" excusable "\n${report}")
  list(LENGTH all all_count)
  list(LENGTH excusable excusable_count)
  if(all_count GREATER 0 AND all_count EQUAL excusable_count)
    list(APPEND excused "${tag}")
  endif()
endforeach()
foreach(hit IN LISTS hits)
  string(REGEX REPLACE "^\n[EWI]: [^ ]+ " "" tag "${hit}")
  list(APPEND reported "${tag}")
  set(known FALSE)
  list(FIND excused "${tag}" excused_at)
  if(NOT excused_at EQUAL -1)
    set(known TRUE)
  endif()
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
