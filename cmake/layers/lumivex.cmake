# The tree-grid control: Qt Widgets only, nothing of Echoplot.
echoplot_glob(LUMIVEX_SOURCES Lumivex)
if(LUMIVEX_SOURCES)
  add_library(lumivex STATIC ${LUMIVEX_SOURCES})
  target_link_libraries(lumivex PUBLIC echoplot_options Qt6::Core Qt6::Gui Qt6::Widgets Threads::Threads)
endif()
