# Images of the user interface (status dots, pause symbol), compiled into echoplot_gui under the names
# the code asks for (":/images/DOT_GREEN", ...). qt_add_resources on the target itself: the resource
# objects travel with the static library to every program that links it.
set(_gui_images dot_green:DOT_GREEN dot_yellow:DOT_YELLOW dot_red:DOT_RED dot_grey:DOT_GREY dot_blue:DOT_BLUE
  media_pause:MEDIA_PAUSE)
set(_gui_image_files "")
foreach(pair IN LISTS _gui_images)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 alias)
  set(path ${CMAKE_SOURCE_DIR}/resources/images/${file}.svg)
  set_source_files_properties(${path} PROPERTIES QT_RESOURCE_ALIAS ${alias})
  list(APPEND _gui_image_files ${path})
endforeach()
qt_add_resources(echoplot_gui echoplot_gui_images PREFIX "/images" FILES ${_gui_image_files})
