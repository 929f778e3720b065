# Installing praven like any other command-line tool: the program into bin,
# its manual page into section 1, and a Debian package of the two.
include(GNUInstallDirs)

# Components, so that the package carries only the tool and its files,
# whatever else the build tree (a fetched test framework, for one) would
# install.
install(TARGETS praven RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT praven)
install(FILES ${PROJECT_SOURCE_DIR}/man/praven.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT praven)

# An install as root (sudo cmake --install) from a user's build tree writes
# the list of what it installed there; that list is made first and given to
# the build tree's owner, so that the user's own install later can write it
# anew, whichever component the install is of.
foreach(component IN ITEMS praven deb)
  if(component STREQUAL deb)
    set(all EXCLUDE_FROM_ALL)
  else()
    set(all)
  endif()
  string(CONFIGURE [=[
if(CMAKE_INSTALL_COMPONENT)
  set(praven_manifest "@CMAKE_BINARY_DIR@/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
else()
  set(praven_manifest "@CMAKE_BINARY_DIR@/install_manifest.txt")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE praven_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(praven_uid STREQUAL "0" AND NOT IS_SYMLINK "${praven_manifest}")
  file(TOUCH "${praven_manifest}")
  # -h: a link put there meanwhile is changed itself, never what it names.
  execute_process(COMMAND chown -h "--reference=@CMAKE_BINARY_DIR@" "${praven_manifest}")
endif()
]=] manifest_code @ONLY)
  install(CODE "${manifest_code}" COMPONENT ${component} ${all})
endforeach()

# The Debian package carries more than a plain install: the systemd units and
# their settings, and the Debian copyright and changelog. They are the `deb`
# component, installed into the package, or by hand with
# `cmake --install build --component deb [--prefix DIR]`: the units then
# run the program under that prefix, and the settings are its
# etc/default/praven (/etc/default/praven for /usr; install_units.cmake).
set(PRAVEN_DIST ${PROJECT_SOURCE_DIR}/dist)
install(CODE "set(praven_dist \"${PRAVEN_DIST}\")
set(praven_bindir \"${CMAKE_INSTALL_BINDIR}\")
set(praven_work \"${PROJECT_BINARY_DIR}\")" COMPONENT deb EXCLUDE_FROM_ALL)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_units.cmake COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PRAVEN_DIST}/copyright ${PRAVEN_DIST}/changelog
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/praven COMPONENT deb EXCLUDE_FROM_ALL)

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
set(CPACK_COMPONENTS_ALL praven deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME praven)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PRAVEN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack names the machine's architecture; a 32-bit x86 build on a 64-bit
# one (g++ -m32) is a package for i386.
# There dpkg-shlibdeps names the packages that hold the 32-bit libraries on
# the 64-bit machine (libc6-i386, lib32stdc++6, lib32gcc-s1), which no i386
# system has; the package depends on the i386 packages built from the same
# sources, at the same versions, instead (libc6, libstdc++6, libgcc-s1).
set(PRAVEN_I386_DEPENDS OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(PRAVEN_I386_DEPENDS ON)
endif()
# The package installs under /usr, as CPack does for Debian by default.

# dpkg-shlibdeps (from dpkg-dev) works out the exact library versions; where
# it is missing the package names the libraries the program links against.
# With the C++ run-time linked in, that is the C library alone.
find_program(PRAVEN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PRAVEN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(PRAVEN_STATIC_CXX_RUNTIME AND PRAVEN_HAVE_STATIC_CXX_RUNTIME)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# /etc/default/praven is the administrator's to edit: an upgrade keeps the
# edited copy. Control files get the modes dpkg expects, whatever the umask.
# The maintainer scripts tell systemd of the units, stop and unlink the
# instances an administrator enabled when the package goes, and keep
# deb-systemd-helper's record of the timer, as Debian's helpers do.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/deb-control/conffiles CONTENT "/etc/default/praven\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb-control/conffiles
    ${PRAVEN_DIST}/postinst ${PRAVEN_DIST}/prerm ${PRAVEN_DIST}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The staging tree is put in Debian's shape after the install and before the
# archive is made: manual pages and the changelog gzipped without a name or
# date, and the compiler's identification (.comment) dropped from the
# stripped program.
set(PRAVEN_PREPARE_STAGING ${PROJECT_BINARY_DIR}/praven_prepare_staging.cmake)
file(CONFIGURE OUTPUT ${PRAVEN_PREPARE_STAGING} @ONLY CONTENT [=[
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE files "${root}/*")
set(compress ${files})
list(FILTER compress INCLUDE REGEX "(/share/man/man[1-9]/[^/]+\\.[1-9]|/share/doc/[^/]+/changelog)$")
foreach(file IN LISTS compress)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${file}")
  endif()
endforeach()

file(GLOB_RECURSE files LIST_DIRECTORIES true "${root}/*")
foreach(path IN LISTS files)
  if(path MATCHES "/bin/[^/]+$")
    execute_process(COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment "${path}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "objcopy could not drop the .comment section of ${path}")
    endif()
  endif()
endforeach()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${PRAVEN_PREPARE_STAGING})

# CPack's archive takes the modes of its members, the ar members' too, from
# the umask of the run. The package it made is therefore unpacked, given the
# modes Debian wants (0755 directories, programs and maintainer scripts, 0644
# everything else, owner root) and packed again by dpkg-deb, which sorts the members and dates
# them SOURCE_DATE_EPOCH.
find_program(PRAVEN_DPKG_DEB dpkg-deb)
set(PRAVEN_REPACK ${PROJECT_BINARY_DIR}/praven_repack.cmake)
file(CONFIGURE OUTPUT ${PRAVEN_REPACK} @ONLY CONTENT [=[
if(NOT EXISTS "@PRAVEN_DPKG_DEB@")
  message(FATAL_ERROR "dpkg-deb is needed to build the Debian package")
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "@PRAVEN_DPKG_DEB@" --raw-extract "${deb}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
  endif()
  if("@PRAVEN_I386_DEPENDS@" STREQUAL "ON")
    file(READ "${tree}/DEBIAN/control" control)
    string(REGEX MATCH "\nDepends: [^\n]*" depends "${control}")
    string(REGEX REPLACE "([ ,|])libc6-i386([ ,|]|$)" "\\1libc6\\2" i386_depends "${depends}")
    string(REGEX REPLACE "([ ,|])lib32([a-z])" "\\1lib\\2" i386_depends "${i386_depends}")
    if(NOT depends STREQUAL "")
      string(REPLACE "${depends}" "${i386_depends}" control "${control}")
      file(WRITE "${tree}/DEBIAN/control" "${control}")
    endif()
  endif()
  file(GLOB_RECURSE paths LIST_DIRECTORIES true "${tree}/*")
  foreach(path IN LISTS paths)
    if(IS_DIRECTORY "${path}" OR path MATCHES "/bin/[^/]+$" OR path MATCHES "/DEBIAN/(pre|post)(inst|rm)$")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                       WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  file(CHMOD "${tree}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
  file(REMOVE "${deb}")
  execute_process(COMMAND "@PRAVEN_DPKG_DEB@" --root-owner-group -Zxz --build "${tree}" "${deb}"
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not pack ${deb}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
]=])
set(CPACK_POST_BUILD_SCRIPTS ${PRAVEN_REPACK})

# Two packages of the same commit are the same bytes: every date in the
# archive is SOURCE_DATE_EPOCH, which cpack takes from the commit's date when
# the caller sets none. Where the source tree is not the top of a git work
# tree of its own, the date of the changelog's latest entry stands in.
set(PRAVEN_CPACK_CONFIG ${PROJECT_BINARY_DIR}/praven_cpack_config.cmake)
file(CONFIGURE OUTPUT ${PRAVEN_CPACK_CONFIG} @ONLY CONTENT [=[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  # Only this project's own history dates it: a source tree unpacked inside
  # another repository is not a work tree of its own.
  set(epoch "")
  execute_process(COMMAND git -C "@PROJECT_SOURCE_DIR@" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE failed)
  if(NOT failed AND NOT top STREQUAL "")
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "@PROJECT_SOURCE_DIR@" source)
    if(top STREQUAL source)
      execute_process(COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
                      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS "@PRAVEN_DIST@/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
    execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "No date for the package: set SOURCE_DATE_EPOCH")
    endif()
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
]=])
set(CPACK_PROJECT_CONFIG_FILE ${PRAVEN_CPACK_CONFIG})

include(CPack)
