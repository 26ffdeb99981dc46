# hesk_add_subfolders([EXCEPT dir...]): adds every direct subfolder of the
# current source folder that has a CMakeLists.txt, in name order.  A program or
# library folder is thus extended by adding a module folder, never by editing
# its parent.  A subfolder that holds code but no CMakeLists.txt stops the
# configure, so that a deleted or misspelt file never drops a module silently.
function(hesk_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(dir ${children})
    if(dir IN_LIST ARG_EXCEPT OR NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    else()
      file(GLOB_RECURSE code ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c
           ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
      if(code)
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir} holds code but no CMakeLists.txt")
      endif()
    endif()
  endforeach()
endfunction()
