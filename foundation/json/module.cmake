# The bounded reader of JSON text from outside the process.
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/json.cpp)
# nlohmann::json with its common instantiations compiled once (nlohmann.h):
# every target that uses the library links hesk_json in its place.
add_library(hesk_json STATIC ${CMAKE_CURRENT_LIST_DIR}/nlohmann.cpp)
target_link_libraries(hesk_json PUBLIC nlohmann_json::nlohmann_json)
target_link_libraries(hesk_foundation PUBLIC hesk_json)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/json_tests)
