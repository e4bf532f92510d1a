# What `cmake --install` puts beside the two programs, where Debian keeps it,
# and the Debian package that `cpack -G DEB` builds from the same rules.
# The programs' own install rules sit in app/ and cli/.

set(TABRINO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TABRINO_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

# The man page, its version filled in and compressed as Debian installs man
# pages (gzip -n: no name or time stamp, so the same page gives the same bytes).
configure_file(${TABRINO_PACKAGING_DIR}/tabrino-cli.1.in ${TABRINO_PACKAGING_OUT}/tabrino-cli.1 @ONLY)
add_custom_command(
  OUTPUT ${TABRINO_PACKAGING_OUT}/tabrino-cli.1.gz
  COMMAND gzip -9 -n -f -k tabrino-cli.1
  DEPENDS ${TABRINO_PACKAGING_OUT}/tabrino-cli.1
  WORKING_DIRECTORY ${TABRINO_PACKAGING_OUT}
  COMMENT "Compressing the man page tabrino-cli.1"
  VERBATIM)
add_custom_target(tabrino_man ALL DEPENDS ${TABRINO_PACKAGING_OUT}/tabrino-cli.1.gz)
install(FILES ${TABRINO_PACKAGING_OUT}/tabrino-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The window's menu entry and icon. The PNG was rendered once from the SVG:
#   rsvg-convert -w 48 -h 48 packaging/tabrino.svg -o packaging/tabrino-48.png
if(TARGET tabrino)
  install(FILES ${TABRINO_PACKAGING_DIR}/tabrino.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${TABRINO_PACKAGING_DIR}/tabrino.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  install(FILES ${TABRINO_PACKAGING_DIR}/tabrino-48.png DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/48x48/apps
          RENAME tabrino.png)
endif()

# The Debian package. The ODBC drivers are loaded by name at run time, so
# dpkg-shlibdeps cannot see them: they are declared here, and the
# maintainer scripts register them under the names the connection strings use.
set(TABRINO_PACKAGE_MAINTAINER "Tabrino developers <tabrino@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TABRINO_ODBC_DRIVER_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc)
else()
  set(TABRINO_ODBC_DRIVER_DIR /usr/lib/odbc)
endif()
configure_file(${TABRINO_PACKAGING_DIR}/postinst.in ${TABRINO_PACKAGING_OUT}/deb/postinst @ONLY)
configure_file(${TABRINO_PACKAGING_DIR}/postrm.in ${TABRINO_PACKAGING_OUT}/deb/postrm @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tabrino)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tabrino)
set(CPACK_PACKAGE_CONTACT "${TABRINO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copies the data of one database into another, table by table")
# Lines under 80 characters, as dpkg shows them; no double quotes (CPack
# would mangle them).
set(CPACK_PACKAGE_DESCRIPTION
    "Tabrino empties each table of a fixed list in the target database and
refills it, record by record, from the source: SQL Server or Firebird into
SQL Server, MySQL/MariaDB or Firebird. Columns are paired by name regardless
of letter case; records the target refuses are written to a log and the copy
goes on.

This package holds the window (tabrino) and the command line (tabrino-cli).
SQL Server and MariaDB are reached through unixODBC with the FreeTDS and
MariaDB ODBC drivers, which the installation registers under the names the
program uses, 'SQL Server' and 'MySQL ODBC 5.1 Driver'; Firebird through its
client library.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TABRINO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unixodbc, odbcinst, odbc-mariadb, tdsodbc")
# Firebird database files opened without a server need the embedded engine.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TABRINO_PACKAGING_OUT}/deb/postinst ${TABRINO_PACKAGING_OUT}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
