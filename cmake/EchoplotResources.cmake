# The language texts embedded in the engine: every resources/lang/*.txt, joined in file-name order,
# becomes the resource "LANGUAGES" of a generated C++ source (the engine has no Qt resources).
# Run with -P, this file writes that source: -DOUT=file -DINPUTS=a.txt;b.txt
if(CMAKE_SCRIPT_MODE_FILE)
  set(text "")
  foreach(f IN LISTS INPUTS)
    file(READ "${f}" part HEX)
    # Each file ends its last line, so the next file's header starts a line of its own.
    if(NOT part STREQUAL "" AND NOT part MATCHES "0a$")
      string(APPEND part "0a")
    endif()
    string(APPEND text "${part}")
  endforeach()
  string(LENGTH "${text}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${text}")
  # One line per 32 bytes keeps the generated file readable for a compiler's diagnostics.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUT}.tmp" "// Generated from resources/lang/*.txt; do not edit.\n"
    "#include <cstddef>\n#include <string_view>\n\n#include \"General/General.Lang.h\"\n\n"
    "namespace echoplot {\nnamespace {\nconst unsigned char kLanguages[] = {\n${bytes}\n0};\n}  // namespace\n\n"
    "bool FindEmbeddedResource(std::string_view name, std::string_view& data) {\n"
    "  if (name != \"LANGUAGES\") return false;\n"
    "  data = std::string_view(reinterpret_cast<const char*>(kLanguages), ${size});\n"
    "  return true;\n}\n\n}  // namespace echoplot\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

file(GLOB ECHOPLOT_LANG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/lang/*.txt)
list(SORT ECHOPLOT_LANG_FILES)
set(ECHOPLOT_LANG_SOURCE ${CMAKE_BINARY_DIR}/generated/EmbeddedLanguages.cpp)
add_custom_command(
  OUTPUT ${ECHOPLOT_LANG_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUT=${ECHOPLOT_LANG_SOURCE} "-DINPUTS=${ECHOPLOT_LANG_FILES}"
          -P ${CMAKE_SOURCE_DIR}/cmake/EchoplotResources.cmake
  DEPENDS ${ECHOPLOT_LANG_FILES} ${CMAKE_SOURCE_DIR}/cmake/EchoplotResources.cmake
  COMMENT "Embedding the language texts"
  VERBATIM)
target_sources(echoplot_engine PRIVATE ${ECHOPLOT_LANG_SOURCE})
