# The user interface: windows, views, graphs, dialogs. Resources are added with qt_add_resources on the
# library itself (AUTORCC in a static library drops them silently).
echoplot_glob(GUI_SOURCES GUI Graphics)
if(GUI_SOURCES)
  add_library(echoplot_gui STATIC ${GUI_SOURCES})
  target_link_libraries(echoplot_gui PUBLIC echoplot_platform Qt6::Svg)
  if(TARGET lumivex)
    target_link_libraries(echoplot_gui PUBLIC lumivex)
  endif()
  include(${CMAKE_SOURCE_DIR}/cmake/layers/gui-resources.cmake OPTIONAL)
  include(${CMAKE_SOURCE_DIR}/cmake/layers/main-resources.cmake OPTIONAL)
endif()
# The product version the About box shows, set on its one source file.
if(TARGET echoplot_gui)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/GUI/GUI.AboutForm.cpp PROPERTIES
    COMPILE_DEFINITIONS "ECHOPLOT_PRODUCT_VERSION=\"${PROJECT_VERSION}\"")
endif()
