# The copy-only time-lapse of one take (lapse-remux.sh).
add_executable(lapse-remux ${CMAKE_CURRENT_LIST_DIR}/lapse-remux.cpp)
target_link_libraries(lapse-remux PRIVATE tavrin_capture_objects)
set_target_properties(lapse-remux PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
