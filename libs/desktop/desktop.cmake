# The GTK/WebKitGTK desktop layer (target tavrin::desktop), its asset-table generator and tests.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/TavrinConfig.cmake)

pkg_check_modules(TAVRIN_GTK REQUIRED IMPORTED_TARGET GLOBAL
  gtk+-3.0 webkit2gtk-4.1 javascriptcoregtk-4.1 libsoup-3.0 ayatana-appindicator3-0.1
  keybinder-3.0)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)

# The generator of the embedded page tables: a build-time tool.
add_executable(tavrin_embed ${CMAKE_CURRENT_SOURCE_DIR}/src/embed.cpp)
target_link_libraries(tavrin_embed PRIVATE ZLIB::ZLIB)

# tavrin_embed_folder(<target> OUTPUT <file.cpp> SYMBOL <name> FOLDER <dir> [FALLBACK <dir>]
#                     [DEPENDS <targets...>])
# Adds a custom target that (re)generates <file.cpp>, the asset table <name> of every file below
# <dir> (or below <dir of FALLBACK> while <dir> holds no index.html). It runs on every build; the
# file is rewritten only when its contents change.
function(tavrin_embed_folder target)
  cmake_parse_arguments(E "" "OUTPUT;SYMBOL;FOLDER;FALLBACK" "DEPENDS" ${ARGN})
  add_custom_target(${target}
    COMMAND tavrin_embed ${E_OUTPUT} ${E_SYMBOL} ${E_FOLDER} ${E_FALLBACK}
    BYPRODUCTS ${E_OUTPUT}
    DEPENDS tavrin_embed ${E_DEPENDS}
    COMMENT "Embedding ${E_SYMBOL}"
    VERBATIM)
endfunction()

# The page bridge, as a string literal.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/bridge.js)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/src/bridge.js TAVRIN_BRIDGE_JS)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/bridge_js.inc
     CONTENT "R\"tavrinjs(@TAVRIN_BRIDGE_JS@)tavrinjs\"\n" @ONLY)

add_library(tavrin_desktop STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/app.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/tray.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/asset_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/assets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/scope.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/http.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/automation.cpp)
add_library(tavrin::desktop ALIAS tavrin_desktop)
target_include_directories(tavrin_desktop
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
  PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(tavrin_desktop
  PUBLIC tavrin::desktop_runtime tavrin::base
  PRIVATE PkgConfig::TAVRIN_GTK ZLIB::ZLIB CURL::libcurl Threads::Threads tavrin::config)

# Tests.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop_tests.cmake)
  include(${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop_tests.cmake)
endif()
