# REST server on libmicrohttpd with the access-token check.
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rest.cpp)
target_link_libraries(hesk_foundation PUBLIC PkgConfig::MICROHTTPD hesk_json)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/rest_tests)
