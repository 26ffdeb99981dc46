# Client of the monitoring service vitomar1, with its bare proxies in monitoring/.
target_sources(hesk_foundation PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/notification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitoring/monitoring.cpp)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/notification_tests)
