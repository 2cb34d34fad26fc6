# Builds the Debian package from the configuration CONFIG into WORK_DIR,
# checks its control fields (name, VERSION, dependencies found by
# dpkg-shlibdeps) and its files under /usr, with the compressed manual pages,
# the copyright file and the changelog that Debian wants, then unpacks it
# without installing it and runs the unpacked console on INPUT, which must
# give EXPECTED.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CPACK}" --config "${CONFIG}" -G DEB -B "${WORK_DIR}"
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log
  RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "cpack ended with status '${status}':\n${log}")
endif()
file(GLOB debs "${WORK_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} .deb files, not one:\n${log}")
endif()

function(expect_field field pattern)
  execute_process(COMMAND "${DPKG_DEB}" --field "${debs}" ${field}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${field} is '${value}', expected to match '${pattern}'")
  endif()
endfunction()
expect_field(Package "^symtab$")
expect_field(Version "^${VERSION}$")
expect_field(Maintainer ".+ <.+@.+>")
expect_field(Depends "libc6 .*libstdc\\+\\+6|libstdc\\+\\+6.*libc6 ")
expect_field(Recommends "^g\\+\\+ \\| c\\+\\+-compiler, bubblewrap$")
expect_field(Description "^[^\n]+\n .+")

set(root "${WORK_DIR}/root")
execute_process(COMMAND "${DPKG_DEB}" -x "${debs}" "${root}"
  RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "dpkg-deb -x ended with status '${status}'")
endif()
set(ROOT "${root}/usr")
set(MAN_SUFFIX .gz)
set(EXTRA_FILES share/doc/symtab/copyright share/doc/symtab/changelog.gz)
include("${CMAKE_CURRENT_LIST_DIR}/CheckInstalled.cmake")
