# Builds zuvex.wasm, the WebAssembly build the zuvex package carries, from
# these sources into its own build folder (the tool alone, no tests):
#   cmake -DDIR=<folder> [-DWASI_SDK_PATH=<dir>] [-DCONFIGURE_ONLY=ON]
#         -P npm/wasm-module.cmake
# leaves <DIR>/stripped/zuvex.wasm. The folder is configured once, and again
# when the WASI SDK changes; where the WebAssembly toolchain is missing, this
# stops with one line naming what to install.
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED DIR)
  message(FATAL_ERROR "wasm-module.cmake needs -DDIR=...")
endif()
get_filename_component(source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(NOT WASI_SDK_PATH AND DEFINED ENV{WASI_SDK_PATH})
  set(WASI_SDK_PATH $ENV{WASI_SDK_PATH})
endif()

set(configured OFF)
if(EXISTS ${DIR}/CMakeCache.txt)
  file(STRINGS ${DIR}/CMakeCache.txt cached REGEX "^WASI_SDK_PATH:")
  string(REGEX REPLACE "^[^=]*=" "" cached "${cached}")
  if(cached STREQUAL "${WASI_SDK_PATH}")
    set(configured ON)
  endif()
endif()
if(NOT configured)
  file(REMOVE_RECURSE ${DIR})
  set(log ${DIR}-configure.log)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source_dir} -B ${DIR}
            -DCMAKE_TOOLCHAIN_FILE=${source_dir}/cmake/wasm32-wasi.cmake
            -DWASI_SDK_PATH=${WASI_SDK_PATH} -DCMAKE_BUILD_TYPE=Release
            -DZUVEX_THREADS=OFF -DBUILD_TESTING=OFF
    OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE failed)
  if(failed)
    # Gone, so that the next run tries again once the toolchain is there.
    file(REMOVE_RECURSE ${DIR})
    message(FATAL_ERROR
      "zuvex.wasm cannot be built here (${log} says why): install clang lld llvm wasi-libc "
      "libc++-dev-wasm32 libclang-rt-dev-wasm32 (Debian), or name a WASI SDK's folder "
      "in WASI_SDK_PATH")
  endif()
endif()
if(CONFIGURE_ONLY)
  return()
endif()
# As a build of its own, on one job (a few seconds): not as part of an
# outer make, whose jobserver it cannot join.
unset(ENV{MAKEFLAGS})
unset(ENV{MAKELEVEL})
execute_process(COMMAND ${CMAKE_COMMAND} --build ${DIR} --target zuvex RESULT_VARIABLE failed)
if(failed OR NOT EXISTS ${DIR}/stripped/zuvex.wasm)
  message(FATAL_ERROR "the WebAssembly build in ${DIR} failed")
endif()
