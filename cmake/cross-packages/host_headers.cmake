# Header-only libraries of the build machine, offered to the cross build
# without putting the build machine's whole include folder on the cross
# compiler's path (its C library headers would shadow the target's): each
# library's folder is linked into a folder of its own in the build tree.
function(tessivon_host_header_target target folder)
  if(TARGET ${target})
    return()
  endif()
  set(root ${CMAKE_BINARY_DIR}/host-headers/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()
