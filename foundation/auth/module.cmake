# Token validation through the device's token service (gatrin1).
target_sources(hesk_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/auth.cpp)
