# D-Bus on the system bus (sd-bus): the process's connection, services, proxies.
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dbus.cpp)
target_link_libraries(hesk_foundation PUBLIC PkgConfig::SYSTEMD)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/dbus_tests)
