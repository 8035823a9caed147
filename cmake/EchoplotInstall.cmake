# Installing as a desktop program: the executable (language texts and images are compiled in), a launcher
# entry, the icon in the hicolor theme, AppStream metainfo; and a Debian package through CPack.
#   cmake --install build --prefix /usr        (DESTDIR honoured)
#   cd build && cpack -G DEB
include(GNUInstallDirs)

set(ECHOPLOT_APP_ID "com.quorvel.Echoplot")
set(ECHOPLOT_SCREENSHOT_URL "" CACHE STRING "Address of a screenshot for the software centre (none when empty)")
# The release date follows SOURCE_DATE_EPOCH when set, so that a rebuild gives the same metainfo.
string(TIMESTAMP _echoplot_today "%Y-%m-%d" UTC)
set(ECHOPLOT_RELEASE_DATE "${_echoplot_today}" CACHE STRING "Date of this release in the metainfo (yyyy-mm-dd)")

set(_gen ${CMAKE_BINARY_DIR}/desktop)
set(ECHOPLOT_DESKTOP_FILE ${_gen}/${ECHOPLOT_APP_ID}.desktop.in)
set(ECHOPLOT_METAINFO_FILE ${_gen}/${ECHOPLOT_APP_ID}.metainfo.xml)
add_custom_command(
  OUTPUT ${ECHOPLOT_DESKTOP_FILE} ${ECHOPLOT_METAINFO_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}
  COMMAND ${CMAKE_COMMAND} "-DINPUTS=${ECHOPLOT_LANG_FILES}"
          -DDESKTOP_IN=${CMAKE_SOURCE_DIR}/resources/desktop/echoplot.desktop.in -DDESKTOP_OUT=${ECHOPLOT_DESKTOP_FILE}
          -DMETAINFO_IN=${CMAKE_SOURCE_DIR}/resources/desktop/echoplot.metainfo.xml.in
          -DMETAINFO_OUT=${ECHOPLOT_METAINFO_FILE} -DAPP_ID=${ECHOPLOT_APP_ID} -DVERSION=${PROJECT_VERSION}
          -DRELEASE_DATE=${ECHOPLOT_RELEASE_DATE} "-DSCREENSHOT_URL=${ECHOPLOT_SCREENSHOT_URL}"
          -P ${CMAKE_SOURCE_DIR}/cmake/EchoplotDesktopFiles.cmake
  DEPENDS ${ECHOPLOT_LANG_FILES} ${CMAKE_SOURCE_DIR}/cmake/EchoplotDesktopFiles.cmake
          ${CMAKE_SOURCE_DIR}/resources/desktop/echoplot.desktop.in
          ${CMAKE_SOURCE_DIR}/resources/desktop/echoplot.metainfo.xml.in
  COMMENT "Writing the launcher entry and the metainfo"
  VERBATIM)

# The icon: the program's own SVG ("MAIN_ICON") and PNG renderings of it, drawn by the renderer that
# draws it in the window.
set(ECHOPLOT_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/images/main/main_icon.svg)
set(ECHOPLOT_ICON_SIZES 16 22 24 32 48 64 128 256)
add_executable(echoplot_render_icon ${CMAKE_SOURCE_DIR}/tools/RenderIcon.cpp)
target_link_libraries(echoplot_render_icon PRIVATE echoplot_options Qt6::Gui Qt6::Svg)
set(_icon_pngs "")
foreach(size IN LISTS ECHOPLOT_ICON_SIZES)
  list(APPEND _icon_pngs ${_gen}/icons/${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${_icon_pngs}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:echoplot_render_icon> ${ECHOPLOT_ICON_SVG} ${_gen}/icons ${ECHOPLOT_ICON_SIZES}
  DEPENDS echoplot_render_icon ${ECHOPLOT_ICON_SVG}
  COMMENT "Rendering the program icon"
  VERBATIM)
add_custom_target(echoplot_desktop_files ALL DEPENDS ${ECHOPLOT_DESKTOP_FILE} ${ECHOPLOT_METAINFO_FILE} ${_icon_pngs})

install(TARGETS echoplot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The entry's Exec and TryExec name the installed program by its full path, so the launcher works for any
# prefix, also one outside PATH; the prefix is known only now (cpack installs with its own).
set(_install_entry [[
  set(_bindir "@CMAKE_INSTALL_BINDIR@")
  if(NOT IS_ABSOLUTE "${_bindir}")
    set(_bindir "${CMAKE_INSTALL_PREFIX}/${_bindir}")
  endif()
  file(READ "@ECHOPLOT_DESKTOP_FILE@" _entry)
  string(REPLACE "@BINARY@" "${_bindir}/echoplot" _entry "${_entry}")
  file(MAKE_DIRECTORY "@_gen@/install")
  file(WRITE "@_gen@/install/@ECHOPLOT_APP_ID@.desktop" "${_entry}")
]])
# The @NAME@ places are filled in now; ${...} is left for the install step, and so is @BINARY@.
set(BINARY "@BINARY@")
string(CONFIGURE "${_install_entry}" _install_entry @ONLY)
install(CODE "${_install_entry}")
install(FILES ${_gen}/install/${ECHOPLOT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ECHOPLOT_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ECHOPLOT_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${ECHOPLOT_APP_ID}.svg)
foreach(size IN LISTS ECHOPLOT_ICON_SIZES)
  install(FILES ${_gen}/icons/${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${ECHOPLOT_APP_ID}.png)
endforeach()

# ---- Debian package ------------------------------------------------------------------------------
# Dependencies come from dpkg-shlibdeps (Qt 6, SQLite, the C++ runtime); the Qt platform plugins are a
# package of their own that no library names. Ping sockets need no capability on Debian (its default
# net.ipv4.ping_group_range allows every group), so the package sets none and has no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME echoplot)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_CONTACT Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network monitor: pings hosts and shows how fast they answer")
set(CPACK_PACKAGE_DESCRIPTION
  "Echoplot watches a list of hosts, pings each one every second and shows which machines answer and how fast: a table with history sparklines, coloured tiles, a live route view and latency graphs over 5 minutes to 7 days.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.quorvel.com/echoplot")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts (file dialogs, standard buttons) in the chosen language come from its catalogues.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
# Sound through Qt Multimedia's GStreamer back end; the status bar's emoji.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, fonts-noto-color-emoji")
include(CPack)
