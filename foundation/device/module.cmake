# Device information (libquillon through a C shim), br0 over netlink, time zone
# and time-valid marker.  libnl is not linked: device.cpp opens it for each
# look at the bridge (its headers are all it takes here).
target_sources(hesk_foundation PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quillon_shim.c)
target_include_directories(hesk_foundation PRIVATE ${NLROUTE_INCLUDE_DIRS})
target_link_libraries(hesk_foundation PUBLIC quillon ${CMAKE_DL_LIBS})
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/device_tests)
