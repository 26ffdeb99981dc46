# MQTT client over libmosquitto.
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mqtt.cpp)
target_link_libraries(hesk_foundation PUBLIC PkgConfig::MOSQUITTO protobuf::libprotobuf)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/mqtt_tests)
