# The Debian package: `bash scripts/package.sh` (cpack -G DEB in a Release build).
#
#   /usr/bin/tavimo                                    the service (and its manual page)
#   /usr/share/tavimo/                                 the web client and the demo page
#   /usr/share/applications/tavimo.desktop             menu entry
#   /usr/share/icons/hicolor/scalable/apps/tavimo.svg  icon
#   /etc/xdg/autostart/tavimo.desktop                  starts with every user's desktop session
#   postinst                                           setcap cap_net_bind_service=+ep (port 1001)
include(GNUInstallDirs)

set(tavimo_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(tavimo_package_dir ${PROJECT_BINARY_DIR}/package)

install(TARGETS tavimo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tavimo-scanner-worker RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tavimo)
install(FILES ${PROJECT_SOURCE_DIR}/web/tavimo.js ${PROJECT_SOURCE_DIR}/web/tavimo.d.ts
              ${PROJECT_SOURCE_DIR}/web/demo.html ${PROJECT_SOURCE_DIR}/web/demo.js ${PROJECT_SOURCE_DIR}/web/demo-texts.js
              ${PROJECT_SOURCE_DIR}/web/demo.css
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavimo)
install(FILES ${tavimo_packaging}/tavimo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${tavimo_packaging}/tavimo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${tavimo_packaging}/tavimo-autostart.desktop DESTINATION /etc/xdg/autostart RENAME tavimo.desktop)

# Debian's documentation files: copyright and a compressed changelog.
set(TAVIMO_MAINTAINER "tavimo developers <maintainers@tavimo.example>")
string(TIMESTAMP tavimo_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${tavimo_package_dir}/changelog
     "tavimo (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${TAVIMO_MAINTAINER}  ${tavimo_changelog_date}\n")
find_program(TAVIMO_GZIP gzip)
if(TAVIMO_GZIP)
  execute_process(COMMAND ${TAVIMO_GZIP} -n -9 -f ${tavimo_package_dir}/changelog)
  install(FILES ${tavimo_package_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  configure_file(${tavimo_packaging}/tavimo.1 ${tavimo_package_dir}/tavimo.1 COPYONLY)
  execute_process(COMMAND ${TAVIMO_GZIP} -n -9 -f ${tavimo_package_dir}/tavimo.1)
  install(FILES ${tavimo_package_dir}/tavimo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${tavimo_packaging}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

file(WRITE ${tavimo_package_dir}/conffiles "/etc/xdg/autostart/tavimo.desktop\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavimo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVIMO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lets web pages on this computer use a document scanner")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tavimo runs in the background of a desktop session, shows a tray icon and
lets a web page in a browser on the same machine drive a scanner (SANE)
over a WebSocket JSON protocol on 127.0.0.1, ports 1001, 2001, 3001, 4001
and 5001. All pages are also available as one PDF or TIFF document over
HTTP on 127.0.0.1. The scanning window shows, edits and reorders pages.")
# The libraries the binary links, found by dpkg-shlibdeps, and what it loads at run time (the
# language data of the text recognition among it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One line: the control file's field must not break inside the text CPack appends to.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, qt6-qpa-plugins, libqt6svg6, qt6-translations-l10n, tesseract-ocr-chi-sim, tesseract-ocr-eng, tesseract-ocr-osd")
# Network scanners: sane-airscan (eSCL and WSD) and ipp-usb (the same over USB for IPP-over-USB devices).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sane-utils, qt6-wayland, sane-airscan, ipp-usb")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${tavimo_packaging}/postinst ${tavimo_package_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
