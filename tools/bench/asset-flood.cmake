# The asset service's answer to the page while a local program floods it with connections
# (asset-flood.sh). The service is internal to the desktop layer: the program reads its header.
add_executable(asset-flood ${CMAKE_CURRENT_LIST_DIR}/asset-flood.cpp)
target_include_directories(asset-flood PRIVATE ${PROJECT_SOURCE_DIR}/libs/desktop/src)
target_link_libraries(asset-flood PRIVATE tavrin::desktop PkgConfig::TAVRIN_GTK)
set_target_properties(asset-flood PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
