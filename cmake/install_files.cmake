# Runs at install time, after the KORVALIS_* variables were set by install.cmake.
# CMAKE_INSTALL_PREFIX is the prefix of this install; file(INSTALL) adds DESTDIR.

function(korvalis_full_dir out relative_or_absolute)
  if(IS_ABSOLUTE "${relative_or_absolute}")
    set(${out} "${relative_or_absolute}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${relative_or_absolute}" PARENT_SCOPE)
  endif()
endfunction()

string(REGEX REPLACE "/+$" "" prefix "${CMAKE_INSTALL_PREFIX}")
korvalis_full_dir(bindir "${KORVALIS_BINDIR}")
# The same rule as GNUInstallDirs: a system prefix keeps its configuration in /etc.
if(IS_ABSOLUTE "${KORVALIS_SYSCONFDIR}")
  set(confdir "${KORVALIS_SYSCONFDIR}/korvalis")
elseif(prefix STREQUAL "" OR prefix STREQUAL "/usr")
  set(confdir "/etc/korvalis")
else()
  set(confdir "${prefix}/${KORVALIS_SYSCONFDIR}/korvalis")
endif()

# An operator's configuration is never replaced: only missing files are copied.
foreach(name acctdict.dat outdef.dat clients.dat)
  set(source "${KORVALIS_CONFIG_SOURCE}/${name}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "Korvalis: sample configuration ${source} is missing")
  endif()
  if(EXISTS "$ENV{DESTDIR}${confdir}/${name}")
    message(STATUS "Keeping: $ENV{DESTDIR}${confdir}/${name}")
    continue()
  endif()
  if(name STREQUAL "clients.dat")
    set(mode OWNER_READ OWNER_WRITE)
  else()
    set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(INSTALL DESTINATION "${confdir}" TYPE FILE PERMISSIONS ${mode} FILES "${source}")
endforeach()

set(KORVALIS_UNIT_PROGRAM "${bindir}/korvalis")
set(KORVALIS_UNIT_CONFIG_DIR "${confdir}")
file(READ "${KORVALIS_UNIT_TEMPLATE}" unit)
string(CONFIGURE "${unit}" unit @ONLY)
# One staging file per destination, so that installs into different places
# (cpack and a DESTDIR install side by side) do not overwrite each other's.
string(MD5 destination "$ENV{DESTDIR}|${prefix}")
set(staged "${KORVALIS_UNIT_WORK}/${destination}/korvalis.service")
file(WRITE "${staged}" "${unit}")
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${staged}")
