# Images of the main window: the program icon ("MAIN_ICON") and the action images of the toolbar and
# menus, compiled into echoplot_gui as ":/main/<ALIAS>".
set(_main_images main_icon:MAIN_ICON action_add:ACTION_ADD action_settings:ACTION_SETTINGS
  action_table:ACTION_TABLE action_tiles:ACTION_TILES action_route:ACTION_ROUTE action_charts:ACTION_CHARTS)
set(_main_image_files "")
foreach(pair IN LISTS _main_images)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 alias)
  set(path ${CMAKE_SOURCE_DIR}/resources/images/main/${file}.svg)
  set_source_files_properties(${path} PROPERTIES QT_RESOURCE_ALIAS ${alias})
  list(APPEND _main_image_files ${path})
endforeach()
qt_add_resources(echoplot_gui echoplot_main_images PREFIX "/main" FILES ${_main_image_files})
