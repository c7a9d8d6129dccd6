# The Debian package (scripts/package): what `cmake --install` installs, below /usr,
# stripped, with the shared libraries' packages found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skriptablage)
set(CPACK_PACKAGE_VENDOR QUELDOR)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "guard a PHP script tree against unrecorded changes")
set(CPACK_PACKAGE_DESCRIPTION
  "MORVELANE Skriptablage guards the PHP script tree of a MORVELANE installation.
For every guarded script file the product's database, reached over ODBC,
holds a checksum. The desktop program lists each file with its status and
all files in error at once, and lets a user who logs in record checksums,
copy, delete and edit files, leaving a row in the product's log table.
skriptablage-check prints the error list without a window, and the
skriptablage-check@.timer unit runs it every night.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SKRIPTABLAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt 6 and the ODBC driver manager (libodbc2) come from the libraries; the window needs Qt's
# platform plugins besides, and a database needs its ODBC driver.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-mariadb, unixodbc")
include(CPack)
