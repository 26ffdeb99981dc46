# The subject key identifier of X.509 certificates, read from their DER bytes
# without a crypto library.  It stands alone, so that the engine's security
# store and its SHIP connector read certificates the same way.
add_library(hesk_x509 STATIC ${CMAKE_CURRENT_LIST_DIR}/x509.cpp)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/x509_tests)
