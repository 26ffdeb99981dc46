# The stop signals of the programs: blocked at start, taken by the main thread;
# and the start-up steps every program shares (command line, help, version, logger).
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signals.cpp ${CMAKE_CURRENT_LIST_DIR}/start.cpp)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/signals_tests)
