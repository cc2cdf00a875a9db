# Cross build for 64-bit Windows with mingw-w64. The posix thread-model
# compilers are used because GoogleTest needs std::thread and std::mutex,
# which the win32 thread-model ones lack.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSIVON_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSIVON_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSIVON_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSIVON_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSIVON_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C++ runtime and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and the program run under Wine on the build machine.
find_program(TESSIVON_WINE NAMES wine wine64)
if(TESSIVON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSIVON_WINE})
endif()

# Header-only libraries (CLI11, nlohmann/json) come from the build machine.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages CACHE PATH "")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages CACHE PATH "")
