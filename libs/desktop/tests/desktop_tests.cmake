# Tests of the desktop layer. The web-view tests run one at a time (each starts WebKit's processes)
# with generous time-outs, so a loaded machine slows them down instead of failing them.
set(_dt ${CMAKE_CURRENT_SOURCE_DIR}/tests)

tavrin_embed_folder(tavrin_test_page_table
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/test_page.cpp
  SYMBOL tavrin_test_page
  FOLDER ${_dt}/page)
add_library(tavrin_test_page STATIC ${CMAKE_CURRENT_BINARY_DIR}/generated/test_page.cpp)
add_dependencies(tavrin_test_page tavrin_test_page_table)
target_link_libraries(tavrin_test_page PUBLIC tavrin::desktop)

tavrin_test(desktop_scope_test LABEL unit SOURCES ${_dt}/scope_test.cpp
            LIBS tavrin::desktop tavrin_test_page)
target_compile_definitions(desktop_scope_test PRIVATE TAVRIN_TEST_PAGE_DIR="${_dt}/page")

tavrin_test(desktop_http_test LABEL unit SOURCES ${_dt}/http_test.cpp
            LIBS tavrin::desktop PkgConfig::TAVRIN_GTK)

add_executable(desktop_probe ${_dt}/probe.cpp)
target_link_libraries(desktop_probe PRIVATE tavrin::desktop tavrin_test_page)

add_executable(desktop_webview_test ${_dt}/webview_test.cpp)
target_link_libraries(desktop_webview_test PRIVATE tavrin::desktop tavrin_test_page
                      PkgConfig::TAVRIN_GTK GTest::gtest GTest::gtest_main)
target_compile_definitions(desktop_webview_test PRIVATE TAVRIN_PROBE="$<TARGET_FILE:desktop_probe>")
add_dependencies(desktop_webview_test desktop_probe)
gtest_discover_tests(desktop_webview_test
  PROPERTIES LABELS webview RESOURCE_LOCK webview TIMEOUT 240
  DISCOVERY_TIMEOUT 60)
