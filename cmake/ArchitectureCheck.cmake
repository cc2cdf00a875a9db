# The architecture check as two tests: its self-test over small made-up trees,
# and the check itself over this source tree and the libraries of this build
# (so it belongs after the libraries are built, as every test does).
function(tessivon_add_architecture_checks)
  find_program(TESSIVON_BASH bash REQUIRED)
  add_test(NAME architecture_selftest
           COMMAND ${TESSIVON_BASH} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/check-architecture-selftest.sh)
  # A cross build's libraries are read with that toolchain's nm.
  set(nm_tool nm)
  if(CMAKE_NM)
    set(nm_tool ${CMAKE_NM})
  endif()
  add_test(NAME architecture_check
           COMMAND ${TESSIVON_BASH} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/check-architecture.sh
                   --source ${CMAKE_SOURCE_DIR} --nm ${nm_tool} ${CMAKE_BINARY_DIR})
  set_tests_properties(architecture_selftest architecture_check PROPERTIES TIMEOUT 120)
endfunction()
