# Client of the serial-interface registry, with its bare proxy in serialcontrol/.
target_sources(hesk_foundation PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serial.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serialcontrol/serialcontrol.cpp)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/serial_tests)
