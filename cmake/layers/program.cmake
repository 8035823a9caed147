# The program: the entry point only.
if(TARGET echoplot_gui AND EXISTS ${CMAKE_SOURCE_DIR}/Echoplot.cpp)
  add_executable(echoplot Echoplot.cpp)
  target_link_libraries(echoplot PRIVATE echoplot_gui)
  set_target_properties(echoplot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
