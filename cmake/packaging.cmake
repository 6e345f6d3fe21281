# Installation and the Debian package: the programs, their manual pages, the
# desktop entry and AppStream metadata, the copyright file and the changelog;
# and the tests that check them with the tools a distribution checks them
# with (lintian, appstreamcli, desktop-file-validate, man).

include(GNUInstallDirs)

install(TARGETS kalmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool zp4417-sim kalmo-plot kalmo-exporter)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/kalmo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icon in the hicolor theme's sizes and as SVG, where menus, docks and
# software centres look for it by the desktop entry's Icon=kalmo.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "kalmo.png" PATTERN "kalmo.svg")
# Measuring from login on: inactive until a user copies it to
# ~/.config/autostart/ (man kalmo), or, restarted after a crash, the systemd
# user unit, inactive until a user enables it.
install(FILES ${CMAKE_SOURCE_DIR}/resources/kalmo-autostart.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kalmo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/kalmo.service
        DESTINATION lib/systemd/user)
# kalmo-exporter's alert rules and its systemd unit (a template: the
# instance is the day-log folder).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/prometheus/kalmo-alerts.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kalmo/prometheus)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/kalmo-exporter@.service
        DESTINATION lib/systemd/system)
# The unit's user may write the node exporter's textfile folder.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tmpfiles/kalmo-exporter.conf
        DESTINATION lib/tmpfiles.d)

# ---- what the package says about itself -------------------------------------

set(KALMO_MAINTAINER "The kalmo developers <kalmo@example.org>" CACHE STRING
    "Maintainer field of the Debian package, as: Name <address>")
set(KALMO_HOMEPAGE "https://example.org/kalmo" CACHE STRING
    "The project's web address; the AppStream screenshot is KALMO_HOMEPAGE/window.png")
# The AppStream component ID: a reverse domain name that stays the same for
# the life of the program, since software centres know it by this name.
set(KALMO_APP_ID org.example.kalmo)

# Every program in the package, for the manual pages, the SEE ALSO lists and
# the AppStream metadata; tools that are not built are left out.
set(KALMO_PROGRAMS kalmo)
foreach(tool zp4417-sim kalmo-plot kalmo-exporter)
  if(TARGET ${tool})
    list(APPEND KALMO_PROGRAMS ${tool})
  endif()
endforeach()

# The newest changelog entry gives the release's version and date. Its
# version must be the project's: a release bumps both.
set(changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
foreach(field Version Timestamp)
  execute_process(COMMAND ${DPKG_PARSECHANGELOG} -l ${changelog} -S ${field}
                  OUTPUT_VARIABLE changelog_${field} OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(NOT changelog_Version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog is at version ${changelog_Version}, the project at "
                      "${PROJECT_VERSION}: add a changelog entry for the new version")
endif()
# Generated pages carry the release's date, not the build's, so that the same
# sources give the same package.
set(KALMO_RELEASE_EPOCH ${changelog_Timestamp})
execute_process(COMMAND date -u -d @${KALMO_RELEASE_EPOCH} +%Y-%m-%d
                OUTPUT_VARIABLE KALMO_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(man_out ${pkg_out}/man)
file(MAKE_DIRECTORY ${man_out})

# ---- manual pages -----------------------------------------------------------
# kalmo's page is written by hand (its window is more than its --help); the tools' pages
# are made from their --help by help2man, so they never fall behind it. Each
# page's SEE ALSO names the other programs of the package.

find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(man_pages)
foreach(prog IN LISTS KALMO_PROGRAMS)
  set(see_also)
  foreach(other IN LISTS KALMO_PROGRAMS)
    if(NOT other STREQUAL prog)
      string(REPLACE "-" "\\-" other_roff ${other})
      list(APPEND see_also ".BR ${other_roff} (1)")
    endif()
  endforeach()
  list(JOIN see_also ",\n" KALMO_SEE_ALSO)
  set(page ${man_out}/${prog}.1)

  if(prog STREQUAL "kalmo")
    configure_file(${CMAKE_SOURCE_DIR}/packaging/man/kalmo.1.in ${page} @ONLY)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${GZIP} -9nkf ${page}
      DEPENDS ${page}
      COMMENT "Compressing the manual page of kalmo" VERBATIM)
  else()
    file(CONFIGURE OUTPUT ${man_out}/${prog}.see-also.h2m
         CONTENT "[SEE ALSO]\n${KALMO_SEE_ALSO}\n")
    # The page's NAME line, when the program has one written for it.
    set(name_h2m ${CMAKE_SOURCE_DIR}/packaging/man/${prog}.h2m)
    set(name_dep)
    if(EXISTS ${name_h2m})
      set(name_dep ${name_h2m})
    endif()
    # The tools print their help without a display; under the sanitizers
    # a leak report at exit would end up in the page.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
              SOURCE_DATE_EPOCH=${KALMO_RELEASE_EPOCH}
              ${HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
              "--source=kalmo ${PROJECT_VERSION}" --opt-include=${name_h2m}
              --include=${man_out}/${prog}.see-also.h2m --output=${page} $<TARGET_FILE:${prog}>
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${prog} ${name_dep} ${man_out}/${prog}.see-also.h2m
      COMMENT "Making the manual page of ${prog} from its --help" VERBATIM)
  endif()
  list(APPEND man_pages ${page}.gz)
endforeach()

# ---- changelog, AppStream metadata ------------------------------------------

add_custom_command(OUTPUT ${pkg_out}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${pkg_out}/changelog
  COMMAND ${GZIP} -9nf ${pkg_out}/changelog
  DEPENDS ${changelog} VERBATIM)
add_custom_target(package_files ALL DEPENDS ${man_pages} ${pkg_out}/changelog.gz)

set(KALMO_PROVIDES)
foreach(prog IN LISTS KALMO_PROGRAMS)
  string(APPEND KALMO_PROVIDES "    <binary>${prog}</binary>\n")
endforeach()
string(STRIP "${KALMO_PROVIDES}" KALMO_PROVIDES)
set(KALMO_PROVIDES "    ${KALMO_PROVIDES}")
set(metainfo ${pkg_out}/${KALMO_APP_ID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo/kalmo.metainfo.xml.in ${metainfo} @ONLY)

install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A stripped install also drops the compiler's notes (.comment, .note), as
# Debian's own packages do; the staged programs are where CPack put them.
foreach(prog IN LISTS KALMO_PROGRAMS)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${prog}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()

# ---- the Debian package -----------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KALMO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Data logger and chart viewer for the ZP4417 temperature controller")
# One string: the lines of a list would reach the control file joined by ";".
set(CPACK_PACKAGE_DESCRIPTION
    "Polls the nine channels of a ZP4417 controller on a serial port once a minute,
keeps one log file per day and charts the day's curves. Includes zp4417-sim,
a simulated controller on a pseudo-terminal; kalmo-plot, which turns any
range of day logs into pictures, PDF, CSV and figures; and kalmo-exporter,
which publishes the newest readings to Prometheus, with alert rules and a
systemd unit.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KALMO_HOMEPAGE}")
# The Qt libraries are found from the binaries; the Traditional Chinese font
# is needed at run time but not linked. The platform plugins the programs use
# (xcb for the window, offscreen for kalmo-plot) ship in libqt6gui6, which the
# binaries pull in; qt6-qpa-plugins holds only others (vnc, tuio).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming, adduser")
# The postinst makes the system user the exporter's unit runs as.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# kalmo-exporter hands its metrics to the node exporter's textfile collector.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter, prometheus")
# The build carries debug information; the package does not need it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# ---- tests ------------------------------------------------------------------
# The package is made from the optimised build; the sanitizer and fuzz
# builds' programs are never packaged, so only the files are checked there.

kalmo_test_program(KALMO_LINTIAN lintian lintian)
kalmo_test_program(KALMO_APPSTREAMCLI appstream appstreamcli)
kalmo_test_program(KALMO_DESKTOP_FILE_VALIDATE desktop-file-utils desktop-file-validate)
kalmo_test_program(KALMO_MAN man-db man)
# The package test also holds both units to systemd's own checks.
kalmo_test_program(KALMO_SYSTEMD_ANALYZE systemd systemd-analyze)
if(NOT KALMO_SANITIZE AND NOT KALMO_FUZZ)
  add_test(NAME package_lintian
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/package_test.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/tests/package)
  set_tests_properties(package_lintian PROPERTIES LABELS tools TIMEOUT 300)
  kalmo_tests_need(TESTS package_lintian PROGRAMS KALMO_LINTIAN KALMO_SYSTEMD_ANALYZE)
endif()
add_test(NAME metainfo_validate
  COMMAND appstreamcli validate --no-net --pedantic --strict --explain ${metainfo})
add_test(NAME desktop_file_validate
  COMMAND bash -c [[out=$(desktop-file-validate "$@" 2>&1); s=$?; printf '%s\n' "$out";
                    [ "$s" = 0 ] && [ -z "$out" ] && echo PASS]] _
          ${CMAKE_SOURCE_DIR}/resources/kalmo.desktop
          ${CMAKE_SOURCE_DIR}/resources/kalmo-autostart.desktop)
# Each page as man shows it, with groff's warnings on: none may appear. In a
# UTF-8 locale, as on any desktop: kalmo's page quotes the window's captions.
foreach(page IN LISTS man_pages)
  get_filename_component(name ${page} NAME)
  add_test(NAME man_page_${name}
    COMMAND bash -c [[export LC_ALL=C.UTF-8
                      err=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null); s=$?;
                      printf '%s\n' "$err"; [ "$s" = 0 ] && [ -z "$err" ] &&
                      MANWIDTH=80 man -l "$1" | grep -q '^NAME' && echo PASS]] _ ${page})
  set_tests_properties(man_page_${name} PROPERTIES LABELS tools)
  kalmo_tests_need(TESTS man_page_${name} PROGRAMS KALMO_MAN)
endforeach()
set_tests_properties(metainfo_validate desktop_file_validate PROPERTIES LABELS tools)
kalmo_tests_need(TESTS metainfo_validate PROGRAMS KALMO_APPSTREAMCLI)
kalmo_tests_need(TESTS desktop_file_validate PROGRAMS KALMO_DESKTOP_FILE_VALIDATE)
