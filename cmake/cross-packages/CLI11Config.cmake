include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
tessivon_host_header_target(CLI11::CLI11 CLI)
set(CLI11_FOUND TRUE)
