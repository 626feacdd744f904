# Installation and the Debian package. Included by the top-level CMakeLists.txt.
#
# The paths that the unit names (program, configuration directory) depend on
# the prefix in force when installing, which `cmake --install --prefix` and
# cpack may change after configuring, so the unit is written at install time by
# cmake/install_files.cmake.
include(GNUInstallDirs)

install(TARGETS korvalis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/korvalis.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

install(CODE "
set(KORVALIS_CONFIG_SOURCE \"${CMAKE_CURRENT_SOURCE_DIR}/config\")
set(KORVALIS_UNIT_TEMPLATE \"${CMAKE_CURRENT_SOURCE_DIR}/scripts/korvalis.service.in\")
set(KORVALIS_UNIT_WORK \"${CMAKE_CURRENT_BINARY_DIR}/install-unit\")
set(KORVALIS_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(KORVALIS_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
")
install(SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_files.cmake)

# ---- Debian package: cpack -G DEB ----
set(CPACK_PACKAGE_NAME korvalis)
set(CPACK_PACKAGE_VERSION ${KORVALIS_EDITION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RADIUS accounting collector")
set(CPACK_PACKAGE_DESCRIPTION "Receives RADIUS Accounting-Request datagrams from network access servers,
writes one TAB-separated line per request into the day's log file of its
kind and answers the sender. Runs as the systemd service korvalis.")
set(CPACK_PACKAGE_CONTACT "Korvalis developers <korvalis@localhost>")
set(CPACK_GENERATOR DEB)
# The configuration goes to /etc, outside the prefix: DESTDIR staging keeps
# that absolute path inside the package instead of the build machine's /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The port of the service "radacct" comes from /etc/services.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "netbase")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "freeradius-utils")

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
