# Stages the npm packages and packs them:
#   cmake -DVERSION=x.y.z -DOUT=<folder> -DLINUX_BINARY=<zuvex>
#         [-DLINUX_ARM64_BINARY=<zuvex>] [-DWINDOWS_BINARY=<zuvex.exe>]
#         [-DWASM_MODULE=<zuvex.wasm>] -P npm/stage.cmake
# Writes <OUT>/zuvex-<version>.tgz, zuvex-linux-x64-<version>.tgz and, for
# each other binary that exists, zuvex-linux-arm64-<version>.tgz and
# zuvex-win32-x64-<version>.tgz. The version comes from the caller (CMake's
# project version); nothing is written in the sources.
cmake_minimum_required(VERSION 3.20)
foreach(var VERSION OUT LINUX_BINARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(npm_dir ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
get_filename_component(source_dir ${npm_dir} DIRECTORY)
find_program(NPM npm REQUIRED)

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
# The WebAssembly build, for machines without a platform package, where
# one was built.
if(DEFINED WASM_MODULE AND EXISTS "${WASM_MODULE}")
  configure_file(${WASM_MODULE} ${stage}/zuvex/lib/zuvex.wasm COPYONLY)
endif()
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
stage_platform(linux-x64 ${LINUX_BINARY} zuvex)
if(DEFINED LINUX_ARM64_BINARY AND EXISTS "${LINUX_ARM64_BINARY}")
  stage_platform(linux-arm64 ${LINUX_ARM64_BINARY} zuvex)
endif()
if(DEFINED WINDOWS_BINARY AND EXISTS "${WINDOWS_BINARY}")
  stage_platform(win32-x64 ${WINDOWS_BINARY} zuvex.exe)
endif()

foreach(name IN LISTS packages)
  execute_process(COMMAND ${NPM} pack --silent --pack-destination ${OUT}
                  WORKING_DIRECTORY ${stage}/${name} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm pack failed for ${name}")
  endif()
endforeach()
message(STATUS "npm packages in ${OUT}: ${packages}")
