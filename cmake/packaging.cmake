# Installation and the Debian package.

include(GNUInstallDirs)

install(TARGETS kalmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool zp4417-sim kalmo-plot)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/kalmo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/kalmo.xpm
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps)
# kalmo-exporter with its alert rules and its systemd unit (a template: the
# instance is the day-log folder).
install(TARGETS kalmo-exporter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/prometheus/kalmo-alerts.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kalmo/prometheus)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/kalmo-exporter@.service
        DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kalmo maintainers <kalmo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Data logger and chart viewer for the ZP4417 temperature controller")
# One string: the lines of a list would reach the control file joined by ";".
set(CPACK_PACKAGE_DESCRIPTION
    "Polls the nine channels of a ZP4417 controller on a serial port once a minute,
keeps one log file per day and charts the day's curves. Includes zp4417-sim,
a simulated controller on a pseudo-terminal, and kalmo-plot, which renders
a day log to PNG and prints its figures.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The Qt libraries are found from the binaries; the Traditional Chinese font
# is needed at run time but not linked. The platform plugins the programs use
# (xcb for the window, offscreen for kalmo-plot) ship in libqt6gui6, which the
# binaries pull in; qt6-qpa-plugins holds only others (vnc, tuio).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming")
# The build carries debug information; the package does not need it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
