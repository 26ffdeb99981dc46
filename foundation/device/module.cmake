# Device information (libquillon through a C shim), br0 over netlink, time zone
# and time-valid marker.
target_sources(hesk_foundation PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quillon_shim.c)
target_link_libraries(hesk_foundation PUBLIC PkgConfig::NLROUTE quillon)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/device_tests)
