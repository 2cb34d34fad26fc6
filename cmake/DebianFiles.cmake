# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the install rules have laid out
# the package's files in its staging folder, before the .deb is built: adds
# what Debian wants of a package and `cmake --install` has no use for. The
# programs are stripped as Debian strips them (their symbols, and the
# .comment and .note sections that name the compiler), the manual pages are compressed with gzip -9n (-n leaves out the name and time,
# so the same pages give the same bytes), /usr/share/doc/PACKAGE gets the
# copyright file, made from LICENSE in Debian's machine-readable format, and
# the changelog, compressed as changelog.gz, as a native package's is.
#
# Packaging.cmake passes the paths: CPACK_SYMTAB_LICENSE, CPACK_SYMTAB_CHANGELOG,
# CPACK_SYMTAB_BINDIR and CPACK_SYMTAB_MANDIR, the programs' and the manual
# pages' folders under the prefix, and CPACK_SYMTAB_STRIP, the strip program.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc_dir "${root}/share/doc/${CPACK_PACKAGE_NAME}")

find_program(GZIP gzip)
if(NOT GZIP)
  message(FATAL_ERROR "gzip not found: the package's manual pages and changelog are compressed with it")
endif()

# Files the package gets from this script are rw-r--r--, whatever the umask.
function(make_readable file)
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

function(gzip_into source target)
  execute_process(COMMAND "${GZIP}" -9n -c "${source}"
    OUTPUT_FILE "${target}"
    RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "gzip -9n ${source} ended with status '${status}'")
  endif()
  make_readable("${target}")
endfunction()

function(strip_programs)
  if(NOT CPACK_SYMTAB_STRIP)
    message(FATAL_ERROR "no strip program was found at configure time: the package's programs are stripped with it")
  endif()
  file(GLOB programs "${root}/${CPACK_SYMTAB_BINDIR}/*"
    "${root}/${CPACK_SYMTAB_HOSTDIR}/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${CPACK_SYMTAB_STRIP}" --strip-unneeded
        --remove-section=.comment --remove-section=.note "${program}"
      RESULT_VARIABLE status)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "strip ${program} ended with status '${status}'")
    endif()
  endforeach()
endfunction()

function(compress_manual_pages)
  file(GLOB pages "${root}/${CPACK_SYMTAB_MANDIR}/man*/*")
  list(FILTER pages EXCLUDE REGEX "\\.gz$")
  if(NOT pages)
    message(FATAL_ERROR "no manual pages under ${root}/${CPACK_SYMTAB_MANDIR}")
  endif()
  foreach(page IN LISTS pages)
    gzip_into("${page}" "${page}.gz")
    file(REMOVE "${page}")
  endforeach()
endfunction()

# LICENSE is the MIT licence: a title, the line "Copyright (c) YEAR HOLDER",
# then the licence's text. Debian's copyright format calls that text Expat
# (its name for this one of the MIT licences) and wants the text with each
# line indented by a space and each empty line written as " .".
function(write_copyright)
  file(READ "${CPACK_SYMTAB_LICENSE}" license)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "${CPACK_SYMTAB_LICENSE} has no line 'Copyright (c) YEAR HOLDER' followed by the licence")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  file(WRITE "${doc_dir}/copyright"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    " ${text}\n")
  make_readable("${doc_dir}/copyright")
endfunction()

# The changelog's newest entry names the version being packaged; one that
# does not has lost an entry, so the package is not built.
function(install_changelog)
  file(READ "${CPACK_SYMTAB_CHANGELOG}" changelog)
  string(REGEX MATCH "^[^\n]*" first "${changelog}")
  set(expected "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) ")
  string(FIND "${first}" "${expected}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${CPACK_SYMTAB_CHANGELOG} begins with '${first}', not with an entry for '${expected}': add one")
  endif()
  gzip_into("${CPACK_SYMTAB_CHANGELOG}" "${doc_dir}/changelog.gz")
endfunction()

strip_programs()
compress_manual_pages()
file(MAKE_DIRECTORY "${doc_dir}")
file(CHMOD "${doc_dir}" "${root}/share/doc" PERMISSIONS OWNER_READ OWNER_WRITE
  OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
write_copyright()
install_changelog()
