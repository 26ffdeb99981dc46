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

# A unity build (CMAKE_UNITY_BUILD, which scripts/test and scripts/fuzz set
# for the sanitizer and fuzz builds) compiles a target's files a batch at a
# time, each file included by the batch's own.  GCC then takes a test's types in an unnamed namespace,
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

# The tests' own code (every target in a tests/ folder) is compiled without
# optimisation in the optimised builds: optimising it is a third of such a
# file's compile time and buys nothing, since the tests mostly wait on their
# programs and timers.  The code under test (the libraries and programs the
# tests link and start) stays optimised as it ships.  Called once at the end
# of the top-level CMakeLists.txt.
function(hesk_unoptimised_tests)
  _hesk_all_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(rel MATCHES "(^|/)tests(/|$)")
      target_compile_options(${t} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)
    endif()
  endforeach()
endfunction()
