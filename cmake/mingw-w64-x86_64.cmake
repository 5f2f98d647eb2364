# Cross build for Windows x86-64 with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
# Tests run under Wine (Debian: wine64) when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZUVEX_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model gives GoogleTest the std::thread it wants.
find_program(CMAKE_CXX_COMPILER NAMES ${ZUVEX_MINGW_PREFIX}-g++-posix ${ZUVEX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${ZUVEX_MINGW_PREFIX}-gcc-posix ${ZUVEX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZUVEX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZUVEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no MinGW runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ZUVEX_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(ZUVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUVEX_WINE})
endif()
