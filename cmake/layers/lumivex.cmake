# The tree-grid control: Qt Widgets only, nothing of Echoplot.
echoplot_glob(LUMIVEX_SOURCES Lumivex)
if(LUMIVEX_SOURCES)
  add_library(lumivex STATIC ${LUMIVEX_SOURCES})
  target_link_libraries(lumivex PUBLIC echoplot_options Qt6::Core Qt6::Gui Qt6::Widgets Threads::Threads)
endif()
if(TARGET lumivex)
  # A dispatcher whose handlers may remove the rows it names answers whether they are still there; the control's
  # code that ignores the answer does not build.
  target_compile_options(lumivex PRIVATE -Werror=unused-result)
endif()
