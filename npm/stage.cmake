# Stages the npm packages and packs them:
#   cmake -DVERSION=x.y.z -DOUT=<folder> -DWASM_MODULE=<zuvex.wasm>
#         [-DLINUX_BINARY=<zuvex>] [-DLINUX_ARM64_BINARY=<zuvex>]
#         [-DWINDOWS_BINARY=<zuvex.exe>] -P npm/stage.cmake
# Writes <OUT>/zuvex-<version>.tgz, with the WebAssembly build, and for each
# binary that exists zuvex-linux-x64-<version>.tgz,
# zuvex-linux-arm64-<version>.tgz or zuvex-win32-x64-<version>.tgz. Each
# file must be of its platform, as its header says. The version comes from
# the caller (CMake's project version); nothing is written in the sources.
cmake_minimum_required(VERSION 3.20)
foreach(var VERSION OUT WASM_MODULE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(npm_dir ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
get_filename_component(source_dir ${npm_dir} DIRECTORY)
find_program(NPM npm REQUIRED)

# Sets `result` to whether `file` starts as `kind` says: wasm (a module of
# version 1), elf-<e_machine> (64-bit little-endian ELF for that machine,
# low byte first) or pe-<machine> (a PE image for that machine, low byte
# first).
function(header_is file kind result)
  file(READ ${file} head LIMIT 64 HEX)
  string(LENGTH "${head}" length)
  # What follows the dash (REGEX REPLACE would strip a second match too).
  string(REGEX MATCH "[^-]*$" machine "${kind}")
  set(ok OFF)
  if(kind STREQUAL "wasm" AND length GREATER_EQUAL 16)
    string(SUBSTRING "${head}" 0 16 magic)
    if(magic STREQUAL "0061736d01000000")
      set(ok ON)
    endif()
  elseif(kind MATCHES "^elf-" AND length GREATER_EQUAL 40)
    string(SUBSTRING "${head}" 0 12 ident)  # magic, 64-bit, little-endian
    string(SUBSTRING "${head}" 36 4 e_machine)
    if(ident STREQUAL "7f454c460201" AND e_machine STREQUAL "${machine}00")
      set(ok ON)
    endif()
  elseif(kind MATCHES "^pe-" AND length EQUAL 128 AND head MATCHES "^4d5a")
    # e_lfanew, at 0x3c, says where "PE\0\0" and the machine are.
    string(SUBSTRING "${head}" 120 8 at)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" at "${at}")
    math(EXPR at "0x${at}")
    file(READ ${file} pe OFFSET ${at} LIMIT 6 HEX)
    if(pe STREQUAL "50450000${machine}")
      set(ok ON)
    endif()
  endif()
  set(${result} ${ok} PARENT_SCOPE)
endfunction()

# Every file checked before anything is written, with the error at the top
# level, where CMake shows no call stack. A platform's binary that is not
# there is left out, with its package.
if(NOT EXISTS "${WASM_MODULE}")
  message(FATAL_ERROR "no WebAssembly build at ${WASM_MODULE}: the zuvex package needs one")
endif()
header_is(${WASM_MODULE} wasm ok)
if(NOT ok)
  message(FATAL_ERROR "${WASM_MODULE} is not a WebAssembly module")
endif()
set(names linux-x64 linux-arm64 win32-x64)
set(given LINUX_BINARY LINUX_ARM64_BINARY WINDOWS_BINARY)
set(programs zuvex zuvex zuvex.exe)
set(kinds elf-3e elf-b7 pe-6486)
set(systems "Linux x86-64" "Linux arm64" "Windows x86-64")
set(platforms)
foreach(name var program kind system IN ZIP_LISTS names given programs kinds systems)
  if(DEFINED ${var} AND EXISTS "${${var}}")
    header_is(${${var}} ${kind} ok)
    if(NOT ok)
      message(FATAL_ERROR "${${var}} is not a ${system} program, as ${var} must be")
    endif()
    list(APPEND platforms ${name})
    set(${name}_binary ${${var}})
    set(${name}_program ${program})
  elseif(name STREQUAL "linux-x64")
    message(STATUS "No Linux x86-64 zuvex to pack: @zuvex/linux-x64 is left out")
  endif()
endforeach()

set(ZUVEX_VERSION ${VERSION})
set(stage ${OUT}/stage)
file(REMOVE_RECURSE ${stage})
file(GLOB old ${OUT}/*.tgz)
if(old)
  file(REMOVE ${old})
endif()

# The main package: launcher, API, types, README and LICENSE.
file(COPY ${npm_dir}/zuvex/bin ${npm_dir}/zuvex/lib ${npm_dir}/zuvex/index.js
     ${npm_dir}/zuvex/index.mjs ${npm_dir}/zuvex/index.d.ts
     ${npm_dir}/zuvex/README.md ${source_dir}/LICENSE
     DESTINATION ${stage}/zuvex)
configure_file(${npm_dir}/zuvex/package.json.in ${stage}/zuvex/package.json @ONLY)
# The WebAssembly build, for machines without a platform package.
configure_file(${WASM_MODULE} ${stage}/zuvex/lib/zuvex.wasm COPYONLY)
set(packages zuvex)

function(stage_platform name binary target)
  file(COPY ${binary} DESTINATION ${stage}/${name}/bin
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  get_filename_component(copied ${binary} NAME)
  if(NOT copied STREQUAL target)
    file(RENAME ${stage}/${name}/bin/${copied} ${stage}/${name}/bin/${target})
  endif()
  file(COPY ${source_dir}/LICENSE ${npm_dir}/${name}/README.md DESTINATION ${stage}/${name})
  configure_file(${npm_dir}/${name}/package.json.in ${stage}/${name}/package.json @ONLY)
  set(packages ${packages} ${name} PARENT_SCOPE)
endfunction()
foreach(platform IN LISTS platforms)
  stage_platform(${platform} ${${platform}_binary} ${${platform}_program})
endforeach()

foreach(name IN LISTS packages)
  execute_process(COMMAND ${NPM} pack --silent --pack-destination ${OUT}
                  WORKING_DIRECTORY ${stage}/${name} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm pack failed for ${name}")
  endif()
endforeach()
message(STATUS "npm packages in ${OUT}: ${packages}")
