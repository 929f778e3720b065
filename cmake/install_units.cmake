# Installs the systemd units and their settings for the prefix that the
# install is made to (cmake --install's --prefix, /usr for the Debian
# package), run at install time by install(SCRIPT). The units in dist/ name
# the program and the settings where the package puts them, /usr/bin/praven
# and /etc/default/praven; for any other prefix both are rewritten to where
# this install puts them, so that ExecStart= runs the program installed
# beside the unit. The settings go to the prefix's etc/default, /etc/default
# for /usr as the GNU conventions have it.
#
# Set by the caller: praven_dist (the dist/ folder), praven_bindir (the
# program's folder, relative to the prefix) and praven_work (the build
# tree, where each install makes a scratch folder of its own and removes
# it: nothing of an install as root is left there to stop a user's).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/")
  set(prefix /usr)
  set(sysconfdir /etc)
else()
  string(REGEX REPLACE "/$" "" prefix "${prefix}")
  set(sysconfdir "${prefix}/etc")
endif()
set(program "${prefix}/${praven_bindir}/praven")
set(settings "${sysconfdir}/default/praven")

file(READ "${praven_dist}/praven@.service" unit)
foreach(shipped IN ITEMS "ExecStart=/usr/bin/praven " "EnvironmentFile=-/etc/default/praven")
  string(FIND "${unit}" "${shipped}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${praven_dist}/praven@.service has no line beginning '${shipped}'")
  endif()
endforeach()
string(REPLACE "/usr/bin/praven" "${program}" unit "${unit}")
string(REPLACE "/etc/default/praven" "${settings}" unit "${unit}")
# A folder of this install's own: installs from the same build tree may run
# at once (cpack and cmake --install each run this script), and one must
# never install the unit another is still writing.
string(RANDOM LENGTH 16 own)
set(scratch "${praven_work}/.praven-units-${own}")
file(MAKE_DIRECTORY "${scratch}")
file(WRITE "${scratch}/praven@.service" "${unit}")

file(INSTALL "${scratch}/praven@.service" "${praven_dist}/praven@.timer"
     DESTINATION "${prefix}/lib/systemd/system" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
     WORLD_READ)
file(INSTALL "${praven_dist}/praven.default" DESTINATION "${sysconfdir}/default" RENAME praven
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE_RECURSE "${scratch}")
