# What `cmake --install` puts where: the three programs, the desktop entry with its
# icon, the AppStream metadata, the manual pages, the systemd units of the nightly check
# and the notifier of a failed run.
include(GNUInstallDirs)

set(SKRIPTABLAGE_APP_ID "de.queldor.skriptablage")
set(SKRIPTABLAGE_MAINTAINER "MORVELANE Skriptablage <skriptablage@queldor.de>" CACHE STRING
  "Maintainer of the package (name and mail address)")
set(SKRIPTABLAGE_SOURCE_URL "https://raw.githubusercontent.com/queldor/skriptablage/main"
  CACHE STRING "Where the repository's files are served, for the AppStream screenshot")
set(SKRIPTABLAGE_SCREENSHOT_URL "${SKRIPTABLAGE_SOURCE_URL}/res/screenshot.png")

install(TARGETS skriptablage skriptablage-check skriptablage-inivalue
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES packaging/${SKRIPTABLAGE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES res/icons/${size}x${size}/skriptablage.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES res/icons/scalable/skriptablage.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file(packaging/${SKRIPTABLAGE_APP_ID}.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/packaging/${SKRIPTABLAGE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${SKRIPTABLAGE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the changelog compressed as Debian wants them, without a time stamp.
find_program(SKRIPTABLAGE_GZIP gzip REQUIRED)
set(compressed)
function(skriptablage_gzip source target)
  configure_file(${source} ${PROJECT_BINARY_DIR}/${target} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${target}.gz
    COMMAND ${SKRIPTABLAGE_GZIP} -9nkf ${PROJECT_BINARY_DIR}/${target}
    DEPENDS ${PROJECT_BINARY_DIR}/${target} VERBATIM)
  set(compressed ${compressed} ${PROJECT_BINARY_DIR}/${target}.gz PARENT_SCOPE)
endfunction()
foreach(page skriptablage skriptablage-check skriptablage-inivalue)
  skriptablage_gzip(man/${page}.1.in man/${page}.1)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(skriptablage_compressed ALL DEPENDS ${compressed})

# bash-completion loads a command's completion by its name: one file, three names.
install(FILES contrib/bash-completion/skriptablage-check
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
foreach(program skriptablage skriptablage-inivalue)
  install(FILES contrib/bash-completion/skriptablage-check
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()
# Debian 12's debhelper looks for units in /lib/systemd/system.
set(SKRIPTABLAGE_SYSTEMD_UNITDIR lib/systemd/system CACHE STRING
  "Where the systemd units go (relative: below the prefix)")
set(SKRIPTABLAGE_LIBEXEC ${CMAKE_INSTALL_FULL_LIBEXECDIR}/skriptablage)
configure_file(contrib/skriptablage-notify@.service.in
  ${PROJECT_BINARY_DIR}/contrib/skriptablage-notify@.service @ONLY)
install(FILES contrib/skriptablage-check@.service contrib/skriptablage-check@.timer
  contrib/skriptablage-watch@.service ${PROJECT_BINARY_DIR}/contrib/skriptablage-notify@.service
  DESTINATION ${SKRIPTABLAGE_SYSTEMD_UNITDIR})
install(PROGRAMS contrib/skriptablage-notify
  DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/skriptablage)
