# The bounded reader of JSON text from outside the process.
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/json.cpp)
target_link_libraries(hesk_foundation PUBLIC nlohmann_json::nlohmann_json)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/json_tests)
