# What a build costs: the linker, the optimisation of the tests' own code and,
# on request, precompiled headers.

# lld where the compiler can use it: it links a program in a quarter of the
# processor time GNU ld takes (with the sanitizers' runtime and the line tables
# of a test program, 3.5 s instead of 15 s).  One thread per link: ninja
# already links several at once beside the compilers.
option(HESK_LLD "Link with lld when it is installed" ON)
if(HESK_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" HESK_HAVE_LLD)
  if(HESK_HAVE_LLD)
    add_link_options(-fuse-ld=lld LINKER:--threads=1)
  endif()
endif()

# A unity build (CMAKE_UNITY_BUILD, which scripts/test sets for the sanitizer
# build) compiles a target's files a batch at a time, each file included by
# the batch's own.  GCC then takes a test's types in an unnamed namespace,
# handed to a header's template, for a header's and warns that they give the
# template internal linkage (-Wsubobject-linkage); in a file compiled on its
# own that is no fault, and the ordinary build keeps the warning.
#
# The batch includes its files by their full paths, so __FILE__ (in every
# GoogleTest assertion) would name the checkout's folder and another checkout
# of the same tree would miss the compiler cache: it is taken relative to the
# tree's top.
if(CMAKE_UNITY_BUILD)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()

# Precompiled headers (HESK_PCH): most of a translation unit's parsing is the
# standard library (and GoogleTest in the tests), the same in every file.
# Those headers are compiled once for each family of targets whose flags agree
# (a precompiled header is only valid with the options it was made with:
# -fPIC or -fPIE, the optimisation level, GoogleTest's settings), in a small
# target of its own, and every C++ target of the family reuses it.  Only
# system headers go in: the tree's own headers are never force-included, so a
# file that lacks an include of its own still fails to compile.
#
# The scripts leave it off: a warm compiler cache then hits less often than
# the parsing it saves.  In the optimised builds GCC 12 also loses track of
# the standard library's inlined code being its own under a precompiled
# header and reports its known false -Warray-bounds there (in std::string's
# operator+), which -Werror would make fatal; and clang (the fuzz build) takes
# a precompiled header only with exactly the macros it was made with, which
# the targets of a family do not share.
option(HESK_PCH "Precompile the standard library's and GoogleTest's headers (GCC)" OFF)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(HESK_PCH OFF)
endif()

set(HESK_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <exception> <filesystem> <fstream> <functional> <future> <limits> <map> <memory> <mutex>
  <optional> <set> <shared_mutex> <sstream> <stdexcept> <string> <string_view> <thread> <tuple> <type_traits>
  <unordered_map> <utility> <variant> <vector>)
set(HESK_PCH_TEST_HEADERS <gtest/gtest.h>)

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

# _hesk_compiled_targets(OUT): every target of the tree that compiles code
# (programs and libraries).
function(_hesk_compiled_targets out)
  _hesk_all_targets(targets ${PROJECT_SOURCE_DIR})
  set(compiled "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      list(APPEND compiled ${t})
    endif()
  endforeach()
  set(${out} ${compiled} PARENT_SCOPE)
endfunction()

# hesk_share_precompiled_headers(): called once at the end of the top-level
# CMakeLists.txt, when every target is defined.
function(hesk_share_precompiled_headers)
  if(NOT HESK_PCH)
    return()
  endif()
  _hesk_compiled_targets(targets)
  set(families "")
  set(pch_dummy ${PROJECT_BINARY_DIR}/hesk_pch_main.cpp)
  file(WRITE ${pch_dummy}.in "int main() { return 0; }\n")
  configure_file(${pch_dummy}.in ${pch_dummy} COPYONLY)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    set(cxx 0)
    set(c OFF)
    foreach(src ${sources})
      if(src MATCHES "\\.(cpp|cc|cxx)$")
        # A file with options of its own (another optimisation level) would
        # not match the family's header; it parses the headers itself.
        get_property(own SOURCE ${src} DIRECTORY ${dir} PROPERTY COMPILE_OPTIONS)
        if(own)
          set_property(SOURCE ${src} DIRECTORY ${dir} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
        else()
          math(EXPR cxx "${cxx} + 1")
        endif()
      elseif(src MATCHES "\\.c$")
        set(c ON)
        set_property(SOURCE ${src} DIRECTORY ${dir} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    if(cxx EQUAL 0)
      continue()
    endif()
    get_target_property(precompiled ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(precompiled OR reused)
      continue()
    endif()
    # A target with C files too cannot take a header made for C++ alone: one
    # of its own where that pays.
    if(c)
      if(cxx GREATER 2)
        set(headers ${HESK_PCH_HEADERS})
        list(TRANSFORM headers REPLACE "^<(.+)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
        target_precompile_headers(${t} PRIVATE ${headers})
        target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
      endif()
      continue()
    endif()
    # The family: position-independent code for a program or a library, the
    # target's own options, and whether it is a test (GoogleTest).
    set(kind library)
    if(type STREQUAL "EXECUTABLE")
      set(kind program)
    endif()
    get_target_property(options ${t} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    set(test OFF)
    foreach(lib GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main hesk_testsupport)
      if(lib IN_LIST links)
        set(test ON)
      endif()
    endforeach()
    string(SHA1 key "${kind}|${test}|${options}")
    string(SUBSTRING ${key} 0 10 key)
    set(donor hesk_pch_${key})
    if(NOT key IN_LIST families)
      list(APPEND families ${key})
      # A program, so that it is built with -fPIE like the programs it
      # serves (a library target gets -fPIC); built only for its header.
      if(kind STREQUAL "program")
        add_executable(${donor} EXCLUDE_FROM_ALL ${pch_dummy})
      else()
        add_library(${donor} STATIC EXCLUDE_FROM_ALL ${pch_dummy})
      endif()
      set_property(TARGET ${donor} PROPERTY COMPILE_OPTIONS "${options}")
      set_property(TARGET ${donor} PROPERTY UNITY_BUILD OFF)
      set(headers ${HESK_PCH_HEADERS})
      if(test)
        list(APPEND headers ${HESK_PCH_TEST_HEADERS})
        target_link_libraries(${donor} PRIVATE GTest::gtest)
      endif()
      target_precompile_headers(${donor} PRIVATE ${headers})
      target_compile_options(${donor} PRIVATE -Wno-error=invalid-pch)
    endif()
    target_precompile_headers(${t} REUSE_FROM ${donor})
    # Should a target's flags ever stop matching its family's, GCC says so
    # and parses the headers itself; that costs time, never the build.
    target_compile_options(${t} PRIVATE -Wno-error=invalid-pch)
  endforeach()
endfunction()

# The tests' own code (every target in a tests/ folder) is compiled without
# optimisation in the optimised builds: optimising it is a third of such a
# file's compile time and buys nothing, since the tests mostly wait on their
# programs and timers.  The code under test (the libraries and programs the
# tests link and start) stays optimised as it ships.  Called once at the end
# of the top-level CMakeLists.txt.
function(hesk_unoptimised_tests)
  _hesk_compiled_targets(targets)
  foreach(t ${targets})
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(rel MATCHES "(^|/)tests(/|$)")
      target_compile_options(${t} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)
    endif()
  endforeach()
endfunction()
