# Installing praven like any other command-line tool: the program into bin,
# its manual page into section 1, and a Debian package of the two.
include(GNUInstallDirs)

# One component, so that the package carries only the tool, whatever else the
# build tree (a fetched test framework, for one) would install.
install(TARGETS praven RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT praven)
install(FILES ${PROJECT_SOURCE_DIR}/man/praven.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT praven)

set(PRAVEN_PACKAGE_MAINTAINER "PRAVEN maintainers <praven@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME praven)
set(CPACK_PACKAGE_VENDOR "PRAVEN maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
praven rewrites the mail program's log quolex.log in the current directory
so that it begins with the first run started exactly N days before today,
and drops every line before it. When no run started on that date, the log
is left as it was.
Meant to be run daily, for example from cron, while the mail program is
idle.]=])
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL praven)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME praven)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PRAVEN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package installs under /usr, as CPack does for Debian by default.

# dpkg-shlibdeps (from dpkg-dev) works out the exact library versions; where
# it is missing the package names the libraries the program links against.
find_program(PRAVEN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PRAVEN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# Debian keeps manual pages compressed: the package's copy is gzipped in the
# staging tree, after the install and before the archive is made.
set(PRAVEN_COMPRESS_MAN_PAGES ${PROJECT_BINARY_DIR}/praven_compress_man_pages.cmake)
file(CONFIGURE OUTPUT ${PRAVEN_COMPRESS_MAN_PAGES} @ONLY CONTENT [=[
file(GLOB_RECURSE files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER files INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS files)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${page}")
  endif()
endforeach()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${PRAVEN_COMPRESS_MAN_PAGES})

include(CPack)
