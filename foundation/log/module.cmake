# The logger's sources are listed by foundation/CMakeLists.txt; this adds its tests.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/log_tests)
