# Installing and packaging: the two programs go to bin and their manual
# pages to share/man/man1 under the install prefix, by the GNU directory
# names, so `cmake --install <build> --prefix P` and the Debian package lay
# out the same files.
include(GNUInstallDirs)

install(TARGETS symtab symtab-grade
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The host of symtab's own table is the grader's alone, so it lies with
# other programs' private executables, where symtab-grade looks for it
# (../lib/symtab/ from its own folder).
set(SYMTAB_HOST_DIR lib/symtab)
install(TARGETS symtab-host symtab-launcher symtab-layout symtab-page-build
  RUNTIME DESTINATION ${SYMTAB_HOST_DIR})
# `symtab-grade --page DIR` builds the page on a folder's table from these:
# web/build-table.sh and what it reads (the folder's rule, the page, its
# binding, and the grader's sources the page compiles, under src/ beside
# it), and web/serve.mjs to serve the site.
set(SYMTAB_WEB_DIR ${CMAKE_INSTALL_DATADIR}/symtab/web)
install(PROGRAMS web/build-table.sh DESTINATION ${SYMTAB_WEB_DIR})
install(FILES web/serve.mjs DESTINATION ${SYMTAB_WEB_DIR})
install(FILES cmake/TableFolder.sh
  DESTINATION ${CMAKE_INSTALL_DATADIR}/symtab/cmake)
install(DIRECTORY web/site web/binding DESTINATION ${SYMTAB_WEB_DIR})
# Every header, file by file: a folder without one is not installed empty.
file(GLOB_RECURSE symtab_page_headers RELATIVE ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/src/grader/*.h ${PROJECT_SOURCE_DIR}/src/console/*.h
  ${PROJECT_SOURCE_DIR}/src/table/*.h)
foreach(source ${symtab_page_headers} grader/host/TableHost.cpp
    grader/host/HostServe.cpp grader/run/ReplyCheck.cpp
    grader/report/ChainCheck.cpp grader/run/RemoteTable.cpp
    console/ConsoleCommands.cpp)
  get_filename_component(folder ${source} DIRECTORY)
  install(FILES src/${source} DESTINATION ${SYMTAB_WEB_DIR}/src/${folder})
endforeach()
# The pages carry the project's version in their title lines.
foreach(page symtab symtab-grade)
  configure_file(man/${page}.1.in man/${page}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# `cpack -G DEB` (or `make package`) builds symtab_VERSION_ARCH.deb from the
# install rules above, with /usr as its prefix. The control file is
# CPack's: the dependencies come from dpkg-shlibdeps (package dpkg-dev),
# which reads the shared libraries the programs link. In the package the
# programs are stripped, and cmake/DebianFiles.cmake compresses the manual
# pages and adds the copyright file and the changelog (cmake/debian/).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME symtab)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "symtab maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "console for learning and checking a chained hash table")
# Debian's long description: lines of at most 79 characters; CPack indents
# them as the control file wants.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "symtab is a console program for learning how a hash table works, and for"
  "checking one. The console, symtab, builds a table of a chosen number of"
  "buckets that resolves collisions by separate chaining in doubly linked"
  "chains, takes commands that store, look up and delete keys, and lists"
  "every bucket with the load factor after each command. The grading suite,"
  "symtab-grade, runs self-scoring tests of a table and prints an exact"
  "report with a score, for students and teachers of data structures.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Whoever publishes the package names themselves here; the default is the
# project's own line, also the one that signs cmake/debian/changelog.
set(SYMTAB_PACKAGE_MAINTAINER
  "The symtab developers <symtab-maintainers@example.org>"
  CACHE STRING "The Debian package's Maintainer field: Name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SYMTAB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# symtab-grade DIR builds a table's host with the machine's C++ compiler,
# and runs it in bubblewrap's sandbox where that is installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "g++ | c++-compiler, bubblewrap")
# symtab-grade --page DIR builds the page with emscripten and serves it with
# Node.js.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "emscripten, nodejs")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianFiles.cmake)
set(CPACK_SYMTAB_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SYMTAB_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set(CPACK_SYMTAB_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_SYMTAB_HOSTDIR ${SYMTAB_HOST_DIR})
set(CPACK_SYMTAB_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_SYMTAB_STRIP ${CMAKE_STRIP})
include(CPack)
