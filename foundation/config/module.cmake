# JSON configuration and state files.
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/config.cpp)
# Whole-file replacement and the clean-up of its leftovers stand alone, so
# that the engine (which has no use for the rest) writes its files the same way.
add_library(hesk_atomicfile STATIC ${CMAKE_CURRENT_LIST_DIR}/atomicfile.cpp)
target_link_libraries(hesk_atomicfile PUBLIC fmt::fmt)
target_link_libraries(hesk_foundation PUBLIC hesk_atomicfile hesk_json)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/config_tests)
