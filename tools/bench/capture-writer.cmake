# The take writer and the recorder (capture-writer.sh).
add_executable(capture-writer ${CMAKE_CURRENT_LIST_DIR}/capture-writer.cpp)
target_link_libraries(capture-writer PRIVATE tavrin_capture_objects)
set_target_properties(capture-writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
