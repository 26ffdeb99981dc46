# Device records: gdr.proto compiled with protoc into the foundation library.
# The generated code lands in the build tree under foundation/gdr, so it is
# included as "foundation/gdr/gdr.pb.h".
set(HESK_GDR_PROTO ${CMAKE_CURRENT_LIST_DIR}/gdr.proto)
set(HESK_GDR_OUT ${PROJECT_BINARY_DIR}/foundation/gdr)
file(MAKE_DIRECTORY ${HESK_GDR_OUT})
if(TARGET protobuf::protoc)
  set(HESK_PROTOC $<TARGET_FILE:protobuf::protoc>)
else()
  set(HESK_PROTOC ${Protobuf_PROTOC_EXECUTABLE})
endif()
add_custom_command(
  OUTPUT ${HESK_GDR_OUT}/gdr.pb.cc ${HESK_GDR_OUT}/gdr.pb.h
  COMMAND ${HESK_PROTOC} --proto_path=${CMAKE_CURRENT_LIST_DIR} --cpp_out=${HESK_GDR_OUT} ${HESK_GDR_PROTO}
  DEPENDS ${HESK_GDR_PROTO}
  COMMENT "Generating C++ code for gdr.proto"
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
set_source_files_properties(${HESK_GDR_OUT}/gdr.pb.cc PROPERTIES
  COMPILE_OPTIONS "-Wno-error;-Wno-unused-parameter;-Wno-shadow;${HESK_GDR_SPEED}"
  INCLUDE_DIRECTORIES ${HESK_GDR_OUT})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/gdr.cpp ${CMAKE_CURRENT_LIST_DIR}/datarecords.cpp
  PROPERTIES COMPILE_OPTIONS "${HESK_GDR_SPEED}")
target_sources(hesk_foundation PRIVATE
  ${HESK_GDR_OUT}/gdr.pb.cc
  ${HESK_GDR_OUT}/gdr.pb.h
  ${CMAKE_CURRENT_LIST_DIR}/gdr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datarecords.cpp)
target_link_libraries(hesk_foundation PUBLIC protobuf::libprotobuf hesk_json)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/gdr_tests)
if(HESK_BENCHMARKS)
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/benchmarks ${CMAKE_CURRENT_BINARY_DIR}/benchmarks)
endif()
