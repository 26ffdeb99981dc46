# What a build costs: the linker, the unity builds' settings and the
# optimisation of the tests' own code.

# lld where the compiler can use it: it links a program in a quarter of the
# processor time GNU ld takes (the engine with the sanitizers' runtime and its
# line tables: 3.5 s instead of 15 s).  One thread per link: ninja
# already links several at once beside the compilers.
option(HESK_LLD "Link with lld when it is installed" ON)
if(HESK_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" HESK_HAVE_LLD)
  if(HESK_HAVE_LLD)
    add_link_options(-fuse-ld=lld LINKER:--threads=1)
  endif()
endif()

# GCC collects its garbage from a heap of 128 MB on (less on a machine with
# little memory); from 1 GB on instead, most files compile without a single
# collection, 4 % less processor time over a sample of the tree's files (10 %
# on the heaviest test files), for a quarter more memory (the heaviest batch
# 2.0 -> 2.3 GB).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-expand=100>
                      $<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-heapsize=1048576>)
endif()

# A unity build (CMAKE_UNITY_BUILD, on in every preset but dev) compiles a
# target's files a batch at a time, each file included by the
# batch's own, so that what their headers instantiate is compiled once per
# batch.  A file that lacks an include of its own may then compile only
# because an earlier file of its batch had it, so each build names the part
# it compiles file by file (HESK_FILE_BY_FILE): the normal build (GCC) its
# tests, the sanitizer build (clang) the code under test, so that between
# them every file is compiled on its own once.  Each way is the cheaper one
# for its compiler: GCC optimising the code under test gains most from
# batches (a sixth of its build), clang's unoptimised code under test least.
set(HESK_FILE_BY_FILE "" CACHE STRING
    "Under a unity build, the part compiled file by file: tests (targets in a tests/ folder), code (all others) or none")
set_property(CACHE HESK_FILE_BY_FILE PROPERTY STRINGS "" tests code)
# A batch's files are found below the include root, so __FILE__ (in every
# GoogleTest assertion) would name the checkout's folder and another checkout
# of the same tree would miss the compiler cache: it is taken relative to the
# tree's top.
if(CMAKE_UNITY_BUILD)
  add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()

# hesk_test_programs(TARGET MACRO PROGRAM...): the test TARGET starts each
# PROGRAM (a target), whose file it finds with hesk::testing::Built(MACRO):
# MACRO holds the file's path below the build tree's top.  A full path would
# name the checkout in the test's compile command, and another checkout of
# the same tree would miss the compiler cache for every file of the test.
function(hesk_test_programs target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs macro program)
    target_compile_definitions(${target} PRIVATE
      ${macro}="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${PROJECT_BINARY_DIR}>")
    add_dependencies(${target} ${program})
  endwhile()
endfunction()

# _hesk_all_targets(OUT DIR): every target defined in DIR and below.
function(_hesk_all_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _hesk_all_targets(sub_targets ${sub})
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Hand-made because CMake 3.25's batches name their files by full paths, so a second checkout's
# compiler cache matches them only after preprocessing; CMake 4.0's UNITY_BUILD_RELOCATABLE replaces it.
# _hesk_batch(TARGET): compiles TARGET's C++ files a batch at a time, as
# CMake's own unity build does (its batch size and UNITY_BUILD_MODE GROUP
# with each file's UNITY_GROUP), but each batch file includes its files by
# their paths below the tree's top (the include root), so that it reads the
# same in every checkout and the compiler cache can take it in depend mode
# (80 batched files of a second checkout: 7 s instead of 65 s).  A file with
# compile settings of its own or SKIP_UNITY_BUILD_INCLUSION, a generated file
# and a file that is not C++ stay on their own.  Without the compiler cache
# CMake's own batches serve (_hesk_unity_apart).
function(_hesk_batch target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(bindir ${target} BINARY_DIR)
  get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
  get_target_property(mode ${target} UNITY_BUILD_MODE)
  if(NOT size)
    set(size 8)
  endif()
  set(kept "")
  set(groups "")
  set(n 0)
  foreach(src ${sources})
    set(abs ${src})
    if(NOT src MATCHES "^\\$<" AND NOT IS_ABSOLUTE ${src})
      set(abs ${dir}/${src})
    endif()
    set(own OFF)
    if(src MATCHES "^\\$<" OR NOT abs MATCHES "\\.(cpp|cc|cxx)$")
      set(own ON)
    else()
      get_source_file_property(generated ${abs} TARGET_DIRECTORY ${target} GENERATED)
      get_source_file_property(options ${abs} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      get_source_file_property(defines ${abs} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
      get_source_file_property(includes ${abs} TARGET_DIRECTORY ${target} INCLUDE_DIRECTORIES)
      get_source_file_property(group ${abs} TARGET_DIRECTORY ${target} UNITY_GROUP)
      get_source_file_property(skip ${abs} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      if(generated OR options OR defines OR includes OR skip OR rel MATCHES "^\\.\\./"
         OR (mode STREQUAL "GROUP" AND NOT group))
        set(own ON)
      endif()
    endif()
    if(own)
      list(APPEND kept ${src})
      continue()
    endif()
    # A batch fills up to its size; in GROUP mode each group is one batch.
    if(mode STREQUAL "GROUP")
      set(key ${group})
    else()
      math(EXPR key "${n} / ${size}")
      math(EXPR n "${n} + 1")
    endif()
    string(MAKE_C_IDENTIFIER "${key}" key)
    if(NOT key IN_LIST groups)
      list(APPEND groups ${key})
      set(text_${key} "")
    endif()
    string(APPEND text_${key} "#include \"${rel}\"\n")
  endforeach()
  foreach(key ${groups})
    set(out ${bindir}/hesk_batches/${target}_${key}.cpp)
    # Written only when its text changes, so that a new configure rebuilds
    # nothing.
    file(CONFIGURE OUTPUT ${out} CONTENT "${text_${key}}" @ONLY)
    list(APPEND kept ${out})
  endforeach()
  set_target_properties(${target} PROPERTIES SOURCES "${kept}" UNITY_BUILD OFF)
endfunction()

# _hesk_unity_apart(TARGET): of TARGET's files, a generated file and a file
# that is not C++ stay out of the batches (CMake itself keeps apart a file
# with compile settings of its own).
function(_hesk_unity_apart target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src ${sources})
    if(src MATCHES "^\\$<")
      continue()
    endif()
    set(abs ${src})
    if(NOT IS_ABSOLUTE ${src})
      set(abs ${dir}/${src})
    endif()
    get_source_file_property(generated ${abs} TARGET_DIRECTORY ${target} GENERATED)
    if(generated OR NOT abs MATCHES "\\.(cpp|cc|cxx)$")
      set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Under clang, the tests' batches (their includes are checked file by file in
# GCC's build) take the headers nearly every test includes from one
# precompiled header, built once for the whole build (target
# hesk_test_pch): parsing headers is about half of such a batch's compile
# time, most of it the standard library's, and the header saves the
# sanitizer build an eighth of its processor time.  It holds third-party
# headers and foundation/json/nlohmann.h alone, and it is built with the
# build's common options and GoogleTest's definitions, so that a test's own
# definitions and options come on top of it.  The compiler cache hashes a
# checksum of its preprocessed text (.sum beside it, CCACHE_PCH_EXTSUM in
# scripts/build-settings.sh) instead of the header itself, which names the
# folder it was built in; it is always built afresh, not taken from the
# cache, for the same reason.
# The tests' own code is compiled without optimisation (hesk_build_cost());
# their precompiled header must be too, or clang refuses it.
set(_hesk_test_code_options $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)

option(HESK_TEST_PCH "Under clang, compile the tests' batches with one precompiled header" ON)
set(_hesk_test_pch OFF)
if(HESK_TEST_PCH AND CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
   AND NOT HESK_FILE_BY_FILE STREQUAL "tests")
  set(_hesk_test_pch ON)
endif()
set(_hesk_test_pch_headers <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream>
    <functional> <future> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
    <vector> <gtest/gtest.h> [["foundation/json/nlohmann.h"]])

# A test's compile loads the header with -include-pch alone: CMake's
# default also names the header's own text with -Xclang -include by its full
# path, which the compiler cache would hash as it stands.
if(_hesk_test_pch)
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
endif()

# Hand-made because CMake's shared precompiled header names the checkout in every
# compile that uses it; replaced by C++ modules once GCC and clang here build them.
# _hesk_test_pch_target(NAME TYPE): the precompiled header's own target, a
# library (position-independent code) or a program (position-independent
# executable): a header serves only compiles of the same kind.
function(_hesk_test_pch_target name type)
  set(src ${PROJECT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// The precompiled header of the tests' batches (cmake/BuildCost.cmake).
int main() { return 0; }
" @ONLY)
  if(type STREQUAL "EXECUTABLE")
    add_executable(${name} ${src})
  else()
    add_library(${name} STATIC ${src})
  endif()
  # GoogleTest's definitions, which every test has.
  target_link_libraries(${name} PRIVATE GTest::gtest)
  target_compile_options(${name} PRIVATE ${_hesk_test_code_options} "SHELL:-Xclang -fno-pch-timestamp")
  target_precompile_headers(${name} PRIVATE ${_hesk_test_pch_headers})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF CXX_COMPILER_LAUNCHER "")
  # The checksum: the header's text as the preprocessor gives it, with every
  # macro but without the names of the files it came from.  A test's
  # compiles wait for it (target ${name}_sum), so that none is cached under
  # the header's own bytes.
  set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/${name}.dir)
  add_custom_command(OUTPUT ${dir}/cmake_pch.hxx.pch.sum
    COMMAND sh -c "\"$0\" -std=c++20 -w -E -dD -P -I\"$1\" -I\"$2\" \"$3/cmake_pch.hxx\" -o \"$3/cmake_pch.hxx.i\" && sha256sum <\"$3/cmake_pch.hxx.i\" >\"$3/cmake_pch.hxx.pch.sum\""
            ${CMAKE_CXX_COMPILER} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${dir}
    DEPENDS ${dir}/cmake_pch.hxx.pch
    VERBATIM)
  add_custom_target(${name}_sum DEPENDS ${dir}/cmake_pch.hxx.pch.sum)
endfunction()

# Set per target once every target is defined (hesk_build_cost(), at the end
# of the top-level CMakeLists.txt):
# - The tests' own code (every target in a tests/ folder, and the tests'
#   helpers elsewhere, marked with the target property HESK_TEST_CODE) is
#   compiled without optimisation in the optimised builds: optimising it is a
#   third of such a file's compile time and buys nothing, since the tests
#   mostly wait on their programs and timers.  The code under test (the
#   libraries and programs the tests link and start) stays optimised as it
#   ships.
# - The part HESK_FILE_BY_FILE names is compiled file by file.  In a batch
#   GCC takes a file's types in an unnamed namespace, handed to a header's
#   template, for a header's and warns that they give the template internal
#   linkage (-Wsubobject-linkage); in a file compiled on its own that is no
#   fault, and there the warning stays.
# - The other targets of a unity build are compiled in batches of our own
#   (_hesk_batch) when they compile through the compiler cache, else in
#   CMake's own.
# - The compiler cache (a launcher ending in ccache) runs in depend mode: a
#   miss takes the included files from the compiler's own dependency list
#   instead of running the preprocessor first (a unity batch of CMake's own,
#   which names its files by their full paths, would match in another
#   checkout only by its preprocessed text: a cold build took a ninth longer).
function(hesk_build_cost)
  _hesk_all_targets(targets ${PROJECT_SOURCE_DIR})
  if(_hesk_test_pch)
    _hesk_test_pch_target(hesk_test_pch STATIC_LIBRARY)
    _hesk_test_pch_target(hesk_test_pch_program EXECUTABLE)
  endif()
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    set(part code)
    get_target_property(test_code ${t} HESK_TEST_CODE)
    if(rel MATCHES "(^|/)tests(/|$)" OR test_code)
      set(part tests)
      target_compile_options(${t} PRIVATE ${_hesk_test_code_options})
    endif()
    if(HESK_FILE_BY_FILE STREQUAL part)
      set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
    endif()
    get_target_property(unity ${t} UNITY_BUILD)
    set(uses_pch OFF)
    if(unity AND _hesk_test_pch AND part STREQUAL "tests")
      set(uses_pch ON)
      set(pch hesk_test_pch)
      if(type STREQUAL "EXECUTABLE")
        set(pch hesk_test_pch_program)
      endif()
      target_precompile_headers(${t} REUSE_FROM ${pch})
      target_compile_options(${t} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
      add_dependencies(${t} ${pch}_sum)
    endif()
    get_target_property(launcher ${t} CXX_COMPILER_LAUNCHER)
    if(unity AND launcher MATCHES "(^|/)ccache$")
      _hesk_batch(${t})
    elseif(unity)
      _hesk_unity_apart(${t})
    endif()
    if(unity)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endif()
    endif()
    # A test's batches name the precompiled header by its full path, which the
    # cache would hash: it hashes the header's checksum instead.
    set(env CCACHE_DEPEND=1)
    if(uses_pch)
      list(APPEND env "CCACHE_IGNOREOPTIONS=${PROJECT_BINARY_DIR}/CMakeFiles/hesk_test_pch*")
    endif()
    foreach(lang C CXX)
      get_target_property(launcher ${t} ${lang}_COMPILER_LAUNCHER)
      if(launcher MATCHES "(^|/)ccache$")
        set_target_properties(${t} PROPERTIES ${lang}_COMPILER_LAUNCHER "env;${env};${launcher}")
      endif()
    endforeach()
  endforeach()
endfunction()
