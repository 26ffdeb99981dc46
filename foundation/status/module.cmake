# Client of the system status held by the update service fennic1.
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/status.cpp)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/status_tests)
