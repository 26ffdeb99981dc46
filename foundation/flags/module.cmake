# Command-line options of the service programs (Go-flag style).
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flags.cpp)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/flags_tests)
