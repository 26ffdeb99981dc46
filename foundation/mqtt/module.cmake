# MQTT client over the Paho asynchronous C library (cmake/Dependencies.cmake).
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mqtt.cpp ${CMAKE_CURRENT_LIST_DIR}/topic.cpp)
target_link_libraries(hesk_foundation PUBLIC hesk_paho protobuf::libprotobuf-lite)

# The library's connect and poll, and its tracing left out, as every program
# that links it needs them (the engine's transport too): paho_socket.cpp,
# paho_runtime.cpp.
add_library(hesk_paho_socket STATIC ${CMAKE_CURRENT_LIST_DIR}/paho_socket.cpp ${CMAKE_CURRENT_LIST_DIR}/paho_runtime.cpp)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/mqtt_tests)
