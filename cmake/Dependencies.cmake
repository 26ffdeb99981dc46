# All dependencies are Debian 12 packages; scripts/setup-deps installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Protobuf REQUIRED)
find_package(sdbus-c++ REQUIRED)
find_package(date REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
if(HESK_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)

# The programs' MQTT client: Paho's asynchronous C library without TLS
# (libpaho-mqtt-dev), linked statically.  Debian's libmosquitto links libssl
# and libcrypto, whose mere loading costs each program some 0.5 MB of private
# memory, though the programs speak plain MQTT to the local broker only.
# The archive is copied into the build folder with its calls of connect(),
# poll() and usleep() renamed to functions of foundation/mqtt/paho_socket.cpp:
# Nagle's algorithm off (the library sets no socket options), and a new
# connection or a message looked at at once instead of after the receiving
# thread's one-second wait or 100 ms nap.
# Its own uuid_generate/uuid_unparse and SHA1_* (for WebSockets) are renamed
# too: linked statically they would stand in for libuuid's and libcrypto's in
# the whole program (the engine's message ids came out equal).
# Its tracing (Log.c, StackTrace.c) is taken out of the copy;
# foundation/mqtt/paho_runtime.cpp stands for it.
find_path(PAHO_INCLUDE_DIR MQTTAsync.h REQUIRED)
find_library(PAHO_ASYNC_ARCHIVE libpaho-mqtt3a.a REQUIRED)
find_program(HESK_OBJCOPY NAMES objcopy llvm-objcopy-16 llvm-objcopy REQUIRED)
set(HESK_PAHO_ARCHIVE ${CMAKE_BINARY_DIR}/paho/libpaho-mqtt3a-nodelay.a)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/paho)
set(paho_renames --redefine-sym connect=hesk_mqtt_tcp_connect --redefine-sym poll=hesk_mqtt_poll
                 --redefine-sym usleep=hesk_mqtt_usleep)
foreach(sym uuid_generate uuid_unparse SHA1_Init SHA1_Update SHA1_Final)
  list(APPEND paho_renames --redefine-sym ${sym}=hesk_paho_${sym})
endforeach()
execute_process(COMMAND ${HESK_OBJCOPY} ${paho_renames} ${PAHO_ASYNC_ARCHIVE} ${HESK_PAHO_ARCHIVE}
                RESULT_VARIABLE paho_rc)
if(paho_rc EQUAL 0)
  execute_process(COMMAND ${CMAKE_AR} d ${HESK_PAHO_ARCHIVE} Log.c.o StackTrace.c.o RESULT_VARIABLE paho_rc)
endif()
if(NOT paho_rc EQUAL 0)
  message(FATAL_ERROR "cannot prepare ${PAHO_ASYNC_ARCHIVE} for linking")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PAHO_ASYNC_ARCHIVE})
add_library(hesk_paho STATIC IMPORTED GLOBAL)
# The renamed connect (foundation/mqtt/module.cmake) after the archive that calls it.
set_target_properties(hesk_paho PROPERTIES IMPORTED_LOCATION ${HESK_PAHO_ARCHIVE}
                                           INTERFACE_INCLUDE_DIRECTORIES ${PAHO_INCLUDE_DIR}
                                           INTERFACE_LINK_LIBRARIES "hesk_paho_socket;Threads::Threads")
pkg_check_modules(PROTOBUFC REQUIRED IMPORTED_TARGET libprotobuf-c)
pkg_check_modules(LIBDAEMON REQUIRED IMPORTED_TARGET libdaemon)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET libmodbus)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(NLROUTE REQUIRED IMPORTED_TARGET libnl-route-3.0)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_program(PROTOC_C protoc-c REQUIRED)
find_program(MOSQUITTO_BROKER mosquitto PATHS /usr/sbin REQUIRED)
find_program(DBUS_DAEMON dbus-daemon REQUIRED)
