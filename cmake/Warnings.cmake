# Project-wide warning and sanitizer flags.  Generated protobuf and D-Bus code
# is compiled into its own targets, which may relax these with hesk_relax_warnings().
add_compile_options(-Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
                    -Wno-missing-field-initializers)
if(HESK_WERROR)
  add_compile_options(-Werror)
endif()
if(HESK_SANITIZE STREQUAL "thread")
  # Data races in the programs and libraries.  The runtime is linked into each
  # program and preloads nothing.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(HESK_SANITIZER_PRELOAD "")
elseif(HESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  # GCC's flow analysis sees through the sanitizers' instrumentation poorly and
  # reports uninitialized values inside the standard library (<regex>) that the
  # normal build does not; the normal build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  # A library preloaded into a sanitized program (the metering-chip shim) must
  # come after the sanitizer's runtime: LD_PRELOAD="${HESK_SANITIZER_PRELOAD} shim.so".
  # clang links its runtime into each program unless told to share it.
  set(_hesk_asan_runtime libasan.so)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_hesk_asan_runtime libclang_rt.asan-x86_64.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_hesk_asan_runtime}
                  OUTPUT_VARIABLE HESK_SANITIZER_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    get_filename_component(_hesk_asan_dir "${HESK_SANITIZER_PRELOAD}" DIRECTORY)
    add_link_options(-shared-libasan LINKER:-rpath,${_hesk_asan_dir})
  endif()
else()
  set(HESK_SANITIZER_PRELOAD "")
endif()
# Kept in the cache too, where scripts/fuzz reads it for the libFuzzer
# programs of a sanitizer build.
set(HESK_SANITIZER_PRELOAD "${HESK_SANITIZER_PRELOAD}" CACHE INTERNAL "The sanitizer runtime to preload")
# The libFuzzer build instruments everything for coverage and both
# sanitizers; only the fuzz programs link libFuzzer's driver.
if(HESK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(hesk_relax_warnings target)
  target_compile_options(${target} PRIVATE -Wno-error -Wno-unused-parameter -Wno-shadow)
endfunction()

# A service program's own code is optimised for size: the program waits nearly
# all the time, so its resident code is the largest part of its memory, and its
# work (a control cycle a second, REST and D-Bus requests) takes microseconds
# either way.  Only where the build optimises at all: a Debug build stays as it is,
# and so does the sanitizer build (unoptimised by its flags: under the
# sanitizers -Os costs some two-fifths more to compile than -O0).
macro(hesk_optimise_for_size)
  if(NOT HESK_SANITIZE)
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo>:-Os>)
  endif()
endmacro()

# Each function and datum in a section of its own, and the linker leaves out
# those nothing refers to: a program takes only what it calls of the static
# libraries (a tenth of a service program's code).
add_compile_options($<$<CONFIG:Release,RelWithDebInfo>:-ffunction-sections> $<$<CONFIG:Release,RelWithDebInfo>:-fdata-sections>)
add_link_options($<$<CONFIG:Release,RelWithDebInfo>:LINKER:--gc-sections>)

# hesk_pack_relocations(TARGET): a program's relative relocations packed
# (DT_RELR, glibc 2.36), which GNU ld writes and this lld does not: the
# engine's table of them, read at every start and resident after, shrinks from
# 700 to 86 kB, its idle PSS (alone) by 0.4 MB, a service program's by 0.05.
# Linked by GNU ld (lld and its options dropped); not in the sanitizer and
# fuzz builds.  -DHESK_PACK_RELOCATIONS=OFF turns it off.
option(HESK_PACK_RELOCATIONS "Pack the programs' relative relocations (GNU ld)" ON)
include(CheckLinkerFlag)
set(_hesk_pack_relocations OFF)
if(HESK_PACK_RELOCATIONS AND NOT HESK_SANITIZE AND NOT HESK_FUZZ)
  check_linker_flag(CXX "-fuse-ld=bfd;LINKER:-z,pack-relative-relocs" HESK_HAVE_PACKED_RELOCATIONS)
  set(_hesk_pack_relocations ${HESK_HAVE_PACKED_RELOCATIONS})
endif()
function(hesk_pack_relocations target)
  if(_hesk_pack_relocations)
    get_target_property(options ${target} LINK_OPTIONS)
    if(options)
      list(FILTER options EXCLUDE REGEX "fuse-ld=|--threads")
      set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options}")
    endif()
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-fuse-ld=bfd LINKER:-z,pack-relative-relocs>)
  endif()
endfunction()

# hesk_link_time_optimise(TARGET): the program linked with link-time
# optimisation.  Every library of the build that it links (its whole link
# closure) is compiled with -flto=auto -ffat-lto-objects: the objects carry
# both their intermediate form for this link and ordinary code, so that the
# tests and the other programs linking the same libraries link as before.
# The program's own link takes -Os and stays with GNU ld (packed relocations);
# its input sections are sorted by name, which puts the type names (a third
# of its read-only data) and the unwind tables of each class together, so
# that fewer of their pages come in around those the program reads.  The
# engine: text 2115 -> 1797 kB, unwind tables 934 -> 690 kB, idle PSS (alone)
# 5.50 -> 5.15 MB; its link takes some 90 s on two processors (ccache does not
# keep it).  Not in the sanitizer and fuzz builds.  -DHESK_ENGINE_LTO=OFF
# turns it off.
option(HESK_ENGINE_LTO "Link the engine with link-time optimisation" ON)
function(_hesk_lto_closure target)
  set(todo ${target})
  set(seen)
  list(LENGTH todo left)
  while(left)
    list(POP_FRONT todo t)
    list(LENGTH todo left)
    if(NOT TARGET "${t}")
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${t} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-flto=auto -ffat-lto-objects>)
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(type STREQUAL "INTERFACE_LIBRARY" AND property STREQUAL "LINK_LIBRARIES")
        continue()
      endif()
      get_target_property(libs ${t} ${property})
      if(NOT libs)
        continue()
      endif()
      foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        if(NOT lib MATCHES "[$<>]")
          list(APPEND todo ${lib})
          list(LENGTH todo left)
        endif()
      endforeach()
    endforeach()
  endwhile()
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-flto=auto -Os -ffunction-sections -fdata-sections LINKER:--sort-section=name>)
endfunction()
function(hesk_link_time_optimise target)
  if(HESK_ENGINE_LTO AND NOT HESK_SANITIZE AND NOT HESK_FUZZ)
    # After the whole tree is configured, when every library is known (a
    # deferred call's arguments are read when it runs: the name is written in).
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _hesk_lto_closure [[${target}]])")
  endif()
endfunction()
