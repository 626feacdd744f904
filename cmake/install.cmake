# Installation and the Debian package. Included by the top-level CMakeLists.txt.
#
# The paths that the unit and korvalis-columns name (program, configuration
# directory) depend on the prefix in force when installing, which
# `cmake --install --prefix` and cpack may change after configuring, so those
# files, the compressed manual pages and the changelog are written at install
# time by cmake/install_files.cmake.
include(GNUInstallDirs)

set(KORVALIS_DEB_MAINTAINER "Korvalis developers <korvalis@example.org>" CACHE STRING
    "Maintainer of the Debian package: name and mail address")

install(TARGETS korvalis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# systemd reads these from lib/ below the prefix, as it does the unit.
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/compress-previous-day
        DESTINATION lib/korvalis)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/scripts/korvalis.sysusers
        DESTINATION lib/sysusers.d RENAME korvalis.conf)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/scripts/korvalis.tmpfiles
        DESTINATION lib/tmpfiles.d RENAME korvalis.conf)
# The shipper, korvalis-ship, with its own unit and user.
if(TARGET korvalis-ship)
  set(KORVALIS_WITH_SHIP ON)
  install(TARGETS korvalis-ship RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/scripts/korvalis-ship.sysusers
          DESTINATION lib/sysusers.d RENAME korvalis-ship.conf)
else()
  set(KORVALIS_WITH_SHIP OFF)
endif()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/scripts/deb/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvalis)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/scripts/deb/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME korvalis)

install(CODE "
set(KORVALIS_SOURCE \"${CMAKE_CURRENT_SOURCE_DIR}\")
set(KORVALIS_INSTALL_WORK \"${CMAKE_CURRENT_BINARY_DIR}/install-work\")
set(KORVALIS_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(KORVALIS_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
set(KORVALIS_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
set(KORVALIS_DOCDIR \"${CMAKE_INSTALL_DATAROOTDIR}/doc/korvalis\")
set(KORVALIS_DEB_VERSION \"${KORVALIS_EDITION}\")
set(KORVALIS_DEB_MAINTAINER \"${KORVALIS_DEB_MAINTAINER}\")
set(KORVALIS_WITH_SHIP ${KORVALIS_WITH_SHIP})
")
install(SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_files.cmake)

# ---- Debian package: cpack -G DEB ----
set(CPACK_PACKAGE_NAME korvalis)
set(CPACK_PACKAGE_VERSION ${KORVALIS_EDITION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RADIUS accounting collector")
set(CPACK_PACKAGE_DESCRIPTION "Receives RADIUS Accounting-Request datagrams from network access servers,
writes one TAB-separated line per request into the day's log file of its
kind and answers the sender. Runs as the systemd service korvalis under
the system user korvalis; members of the group korvalis-log read the
records, and only the group korvalis the shared secrets.")
if(KORVALIS_WITH_SHIP)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
The service korvalis-ship, under the system user korvalis-ship, copies each
record exactly once into an SQLite or PostgreSQL database.")
endif()
set(CPACK_PACKAGE_CONTACT "${KORVALIS_DEB_MAINTAINER}")
set(CPACK_GENERATOR DEB)
# The configuration goes to /etc, outside the prefix: DESTDIR staging keeps
# that absolute path inside the package instead of the build machine's /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# netbase: the port of the service "radacct" comes from /etc/services;
# adduser: the user where systemd-sysusers is missing; procps: kill for reload.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, netbase, procps")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "freeradius-utils, sqlite3, zstd")
if(KORVALIS_WITH_SHIP)
  string(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS ", postgresql")
endif()

# dpkg keeps an operator's edited configuration on upgrade only for conffiles.
set(KORVALIS_DEB_CONTROL ${CMAKE_CURRENT_BINARY_DIR}/deb-control)
file(MAKE_DIRECTORY ${KORVALIS_DEB_CONTROL})
file(WRITE ${KORVALIS_DEB_CONTROL}/conffiles
     "/etc/korvalis/acctdict.dat\n/etc/korvalis/outdef.dat\n/etc/korvalis/clients.dat\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${KORVALIS_DEB_CONTROL}/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/scripts/deb/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/scripts/deb/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/scripts/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
