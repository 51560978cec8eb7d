# Listing 20 windows with their thumbnails against one full-screen grab and JPEG (window-list.sh).
add_executable(window-list ${CMAKE_CURRENT_LIST_DIR}/window-list.cpp)
# The test windows of the window list's tests.
target_include_directories(window-list PRIVATE ${PROJECT_SOURCE_DIR}/apps/recorder/capture/tests)
target_link_libraries(window-list PRIVATE tavrin_capture_objects)
set_target_properties(window-list PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
