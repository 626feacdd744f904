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
korvalis_full_dir(mandir "${KORVALIS_MANDIR}")
korvalis_full_dir(docdir "${KORVALIS_DOCDIR}")
# The same rule as GNUInstallDirs: a system prefix keeps its configuration in /etc.
if(IS_ABSOLUTE "${KORVALIS_SYSCONFDIR}")
  set(confdir "${KORVALIS_SYSCONFDIR}/korvalis")
elseif(prefix STREQUAL "" OR prefix STREQUAL "/usr")
  set(confdir "/etc/korvalis")
else()
  set(confdir "${prefix}/${KORVALIS_SYSCONFDIR}/korvalis")
endif()

set(read_only OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(executable ${read_only} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)

# An operator's configuration is never replaced: only missing files are copied.
foreach(name acctdict.dat outdef.dat clients.dat)
  set(source "${KORVALIS_SOURCE}/config/${name}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "Korvalis: sample configuration ${source} is missing")
  endif()
  if(EXISTS "$ENV{DESTDIR}${confdir}/${name}")
    message(STATUS "Keeping: $ENV{DESTDIR}${confdir}/${name}")
    continue()
  endif()
  if(name STREQUAL "clients.dat")
    # The secrets: the package's postinst gives the group to korvalis.
    set(mode OWNER_READ OWNER_WRITE GROUP_READ)
  else()
    set(mode ${read_only})
  endif()
  file(INSTALL DESTINATION "${confdir}" TYPE FILE PERMISSIONS ${mode} FILES "${source}")
endforeach()

# One staging directory per destination, so that installs into different
# places (cpack and a DESTDIR install side by side) do not overwrite each other's.
string(MD5 destination "$ENV{DESTDIR}|${prefix}")
set(staging "${KORVALIS_INSTALL_WORK}/${destination}")
file(MAKE_DIRECTORY "${staging}")

# Files that name the paths of this install, or the version.
set(KORVALIS_UNIT_PROGRAM "${bindir}/korvalis")
set(KORVALIS_UNIT_CONFIG_DIR "${confdir}")
set(KORVALIS_CONFIG_DIR "${confdir}")
function(korvalis_configure template staged)
  file(READ "${KORVALIS_SOURCE}/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${staged}" "${text}")
endfunction()
korvalis_configure(scripts/korvalis.service.in "${staging}/korvalis.service")
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE PERMISSIONS ${read_only}
     FILES "${staging}/korvalis.service")
korvalis_configure(scripts/korvalis-columns.in "${staging}/korvalis-columns")
file(INSTALL DESTINATION "${bindir}" TYPE FILE PERMISSIONS ${executable}
     FILES "${staging}/korvalis-columns")
if(KORVALIS_WITH_SHIP)
  set(KORVALIS_SHIP_UNIT_PROGRAM "${bindir}/korvalis-ship")
  korvalis_configure(scripts/korvalis-ship.service.in "${staging}/korvalis-ship.service")
  file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE PERMISSIONS ${read_only}
       FILES "${staging}/korvalis-ship.service")
endif()
korvalis_configure(scripts/deb/changelog.in "${staging}/changelog")

# Manual pages and the changelog go compressed, as Debian's tools expect;
# -n keeps the package the same from one build to the next.
function(korvalis_install_gzipped source destination_dir)
  get_filename_component(name "${source}" NAME)
  execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${staging}/${name}.gz"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Korvalis: gzip ${source} failed (${status})")
  endif()
  file(INSTALL DESTINATION "${destination_dir}" TYPE FILE PERMISSIONS ${read_only}
       FILES "${staging}/${name}.gz")
endfunction()
korvalis_install_gzipped("${KORVALIS_SOURCE}/docs/korvalis.8" "${mandir}/man8")
korvalis_install_gzipped("${KORVALIS_SOURCE}/docs/korvalis-columns.1" "${mandir}/man1")
if(KORVALIS_WITH_SHIP)
  korvalis_install_gzipped("${KORVALIS_SOURCE}/docs/korvalis-ship.1" "${mandir}/man1")
endif()
korvalis_install_gzipped("${staging}/changelog" "${docdir}")
