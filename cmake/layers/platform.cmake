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
