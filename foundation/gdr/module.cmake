# Device records: gdr.proto compiled with protoc into the foundation library.
# The generated code lands in the build tree under foundation/gdr, so it is
# included as "foundation/gdr/gdr.pb.h".
#
# The records need no reflection (the wire check walks a table of the
# schema's fields, the JSON form is written by RecordJson), so the code is
# generated for protobuf's lite runtime: the full runtime cost every program
# about 0.3 MB of its idle memory (its relocated data alone 108 kB), the lite
# one a fraction of that.  The schema file stays free of language options
# (the metering daemon compiles it with protobuf-c): protoc is asked for lite
# code on its command line.  The time stamp's own schema is compiled the same
# way, since the lite runtime does not carry the well-known types; its header
# is found before the system's one.
set(HESK_GDR_PROTO ${CMAKE_CURRENT_LIST_DIR}/gdr.proto)
set(HESK_GDR_OUT ${PROJECT_BINARY_DIR}/foundation/gdr)
set(HESK_GDR_LITE ${HESK_GDR_OUT}/lite)
file(MAKE_DIRECTORY ${HESK_GDR_OUT} ${HESK_GDR_LITE})
if(TARGET protobuf::protoc)
  set(HESK_PROTOC $<TARGET_FILE:protobuf::protoc>)
else()
  set(HESK_PROTOC ${Protobuf_PROTOC_EXECUTABLE})
endif()
find_file(HESK_TIMESTAMP_PROTO google/protobuf/timestamp.proto PATHS ${Protobuf_INCLUDE_DIRS} REQUIRED NO_DEFAULT_PATH)
get_filename_component(HESK_PROTO_INCLUDE ${HESK_TIMESTAMP_PROTO} DIRECTORY)
get_filename_component(HESK_PROTO_INCLUDE ${HESK_PROTO_INCLUDE} DIRECTORY)
get_filename_component(HESK_PROTO_INCLUDE ${HESK_PROTO_INCLUDE} DIRECTORY)
add_custom_command(
  OUTPUT ${HESK_GDR_OUT}/gdr.pb.cc ${HESK_GDR_OUT}/gdr.pb.h
  COMMAND ${HESK_PROTOC} --proto_path=${CMAKE_CURRENT_LIST_DIR} --cpp_out=lite:${HESK_GDR_OUT} ${HESK_GDR_PROTO}
  DEPENDS ${HESK_GDR_PROTO}
  COMMENT "Generating C++ code for gdr.proto"
  VERBATIM)
add_custom_command(
  OUTPUT ${HESK_GDR_LITE}/google/protobuf/timestamp.pb.cc ${HESK_GDR_LITE}/google/protobuf/timestamp.pb.h
  COMMAND ${HESK_PROTOC} --proto_path=${HESK_PROTO_INCLUDE} --cpp_out=lite:${HESK_GDR_LITE} ${HESK_TIMESTAMP_PROTO}
  DEPENDS ${HESK_TIMESTAMP_PROTO}
  COMMENT "Generating lite C++ code for timestamp.proto"
  VERBATIM)
# Generated code: the project's warning set is not ours to enforce on it.
# Encoding and checked decoding are the hot path of every meter record: they
# keep the build's optimisation for speed where the foundation is optimised
# for size.  Not in the sanitizer build, which is unoptimised throughout (at
# -O2 under the sanitizers these three files took three times as long).
set(HESK_GDR_SPEED "")
if(NOT HESK_SANITIZE)
  set(HESK_GDR_SPEED $<$<CONFIG:Release,RelWithDebInfo>:-O2>)
endif()
set_source_files_properties(${HESK_GDR_OUT}/gdr.pb.cc ${HESK_GDR_LITE}/google/protobuf/timestamp.pb.cc PROPERTIES
  COMPILE_OPTIONS "-Wno-error;-Wno-unused-parameter;-Wno-shadow;${HESK_GDR_SPEED}"
  INCLUDE_DIRECTORIES ${HESK_GDR_OUT})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/gdr.cpp ${CMAKE_CURRENT_LIST_DIR}/datarecords.cpp
  PROPERTIES COMPILE_OPTIONS "${HESK_GDR_SPEED}")
target_sources(hesk_foundation PRIVATE
  ${HESK_GDR_OUT}/gdr.pb.cc
  ${HESK_GDR_OUT}/gdr.pb.h
  ${HESK_GDR_LITE}/google/protobuf/timestamp.pb.cc
  ${HESK_GDR_LITE}/google/protobuf/timestamp.pb.h
  ${CMAKE_CURRENT_LIST_DIR}/gdr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordjson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datarecords.cpp)
target_include_directories(hesk_foundation BEFORE PUBLIC ${HESK_GDR_LITE})
target_link_libraries(hesk_foundation PUBLIC protobuf::libprotobuf-lite hesk_json)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/gdr_tests)
if(HESK_BENCHMARKS)
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/benchmarks ${CMAKE_CURRENT_BINARY_DIR}/benchmarks)
endif()
