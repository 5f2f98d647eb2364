# Cross build for WebAssembly (WASI preview 1) with Debian's clang (Debian:
# clang, lld, llvm, wasi-libc, libc++-dev-wasm32, libclang-rt-dev-wasm32),
# or with a WASI SDK's where one is given: -DWASI_SDK_PATH=<dir>, or the
# environment's WASI_SDK_PATH, as the SDK names it. Tests run under Node's
# WASI through npm/zuvex/lib/wasi.js when node is found.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})  # Platform/WASI.cmake

if(NOT WASI_SDK_PATH AND DEFINED ENV{WASI_SDK_PATH})
  set(WASI_SDK_PATH $ENV{WASI_SDK_PATH})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WASI_SDK_PATH)
if(WASI_SDK_PATH)
  # The SDK's own clang and tools, and its sysroot.
  set(CMAKE_CXX_COMPILER ${WASI_SDK_PATH}/bin/clang++)
  set(CMAKE_C_COMPILER ${WASI_SDK_PATH}/bin/clang)
  set(CMAKE_AR ${WASI_SDK_PATH}/bin/llvm-ar CACHE FILEPATH "")
  set(CMAKE_RANLIB ${WASI_SDK_PATH}/bin/llvm-ranlib CACHE FILEPATH "")
  set(CMAKE_STRIP ${WASI_SDK_PATH}/bin/llvm-strip CACHE FILEPATH "")
  set(CMAKE_SYSROOT ${WASI_SDK_PATH}/share/wasi-sysroot)
else()
  find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
  find_program(CMAKE_C_COMPILER NAMES clang clang-14 REQUIRED)
  find_program(CMAKE_STRIP NAMES llvm-strip llvm-strip-14)
  # Debian keeps the WASI headers and libraries under /usr, in wasm32-wasi.
  set(CMAKE_SYSROOT /usr)
endif()
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# WebAssembly's 128-bit vectors (Node 16.4 on): the marker search has a
# path of its own for them.
set(CMAKE_CXX_FLAGS_INIT -msimd128)

# The stack first in memory, so that running past its end traps instead of
# overwriting data, with room for the deepest run and the tests. Memory is
# imported: the runner makes it, up to 4 GiB unless told less.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--stack-first -Wl,-z,stack-size=1048576 -Wl,--import-memory -Wl,--max-memory=4294967296")

find_program(ZUVEX_NODE_FOR_WASI node)
if(ZUVEX_NODE_FOR_WASI)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUVEX_NODE_FOR_WASI}
      ${CMAKE_CURRENT_LIST_DIR}/../npm/zuvex/lib/wasi.js)
endif()
