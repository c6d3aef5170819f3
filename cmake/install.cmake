# Desktop integration and the Debian package.
#
# The top CMakeLists.txt installs the executable to bin/ and resources/ to
# share/corvane, where the program looks for its icon and logo. This adds the
# menu entry, the AppStream metainfo and the theme icon, all named after the
# application id, and the CPack settings for `cpack -G DEB`.

set(CORVANE_APP_ID "com.hollinfold.Corvane")
set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
# The window names its desktop entry (the Wayland app id) by the same id.
target_compile_definitions(corvane PRIVATE CORVANE_APP_ID="${CORVANE_APP_ID}")

# A macOS bundle carries its own (cmake/macos.cmake).
if(NOT APPLE)
  install(FILES ${_packaging}/${CORVANE_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_packaging}/${CORVANE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
          RENAME ${CORVANE_APP_ID}.png)
endif()

set(CORVANE_PACKAGE_MAINTAINER "Hollinfold"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME "corvane")
set(CPACK_PACKAGE_VENDOR "Hollinfold")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Show clock and event log for stage managers, with OSC control")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane shows the wall clock above a show stopwatch in one dark window and logs \
every start, resume, stop and reset of the stopwatch and every marker, with the time \
of day and the stopwatch time. It is driven by five buttons, three keys and OSC on UDP \
port 53001, turns QLab GO broadcasts and ETC Eos cue-fire events into cue markers, \
saves the show after every change and exports the log as CSV.")
# A package installs under /usr whatever prefix the build was configured
# with; the program finds its data relative to its own folder.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Depends comes from dpkg-shlibdeps: the packages of the linked libraries
# (Qt 6 Core, Gui and Widgets, liblo, the C and C++ runtimes). Debian 12's
# libqt6gui6 carries the xcb and offscreen platform plugins itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# And what no library links: an emoji font with outlines, so that emoji in
# names print in the PDF show report (a color emoji font prints as nothing).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-symbola")

set(CPACK_GENERATOR "DEB")
include(CPack)
