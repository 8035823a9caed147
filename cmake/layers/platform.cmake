# Platform services: data folder, theme, sound, single instance, tray icon, start with system.
echoplot_glob(PLATFORM_SOURCES Platform)
file(GLOB PLATFORM_EXTRA CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Core/Core.AutoStart*.cpp ${CMAKE_SOURCE_DIR}/Core/Core.AutoStart*.h
  ${CMAKE_SOURCE_DIR}/Common/Common.UTF8Init*.cpp ${CMAKE_SOURCE_DIR}/Common/Common.UTF8Init*.h)
list(APPEND PLATFORM_SOURCES ${PLATFORM_EXTRA})
if(PLATFORM_SOURCES)
  add_library(echoplot_platform STATIC ${PLATFORM_SOURCES})
  target_link_libraries(echoplot_platform PUBLIC echoplot_engine Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
  if(TARGET Qt6::Multimedia)
    target_link_libraries(echoplot_platform PUBLIC Qt6::Multimedia)
    target_compile_definitions(echoplot_platform PUBLIC ECHOPLOT_HAVE_QTMULTIMEDIA=1)
  endif()
endif()
# The desktop's colour-scheme setting is read through the settings portal on the session bus.
find_package(Qt6 6.4 QUIET COMPONENTS DBus)
if(TARGET echoplot_platform AND TARGET Qt6::DBus)
  target_link_libraries(echoplot_platform PUBLIC Qt6::DBus)
  target_compile_definitions(echoplot_platform PUBLIC ECHOPLOT_HAVE_QTDBUS=1)
endif()
# Dark mode: the check-box and radio-button pictures as Qt resources. The generated source is part of
# the library; TDarkMode's constructor refers to its initialiser, so that the linker keeps it.
if(TARGET echoplot_platform)
  qt_add_resources(ECHOPLOT_DARKMODE_RESOURCES ${CMAKE_SOURCE_DIR}/resources/darkmode/darkmode.qrc)
  target_sources(echoplot_platform PRIVATE ${ECHOPLOT_DARKMODE_RESOURCES})
  # The dark title-bar hint on X11 is a window property set through XCB.
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ECHOPLOT_XCB IMPORTED_TARGET QUIET xcb)
  endif()
  if(ECHOPLOT_XCB_FOUND)
    target_link_libraries(echoplot_platform PRIVATE PkgConfig::ECHOPLOT_XCB)
    target_compile_definitions(echoplot_platform PRIVATE ECHOPLOT_HAVE_XCB=1)
  endif()
  # Draws the pictures of resources/darkmode/ (run by hand when they change).
  add_executable(make_dark_glyphs EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/MakeDarkGlyphs.cpp)
  target_link_libraries(make_dark_glyphs PRIVATE echoplot_options Qt6::Gui)
endif()
