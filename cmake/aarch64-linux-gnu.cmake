# Cross build for Linux arm64 (Debian: g++-aarch64-linux-gnu). Tests run
# under qemu-aarch64 (Debian: qemu-user) when it is installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ZUVEX_CROSS_PREFIX aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${ZUVEX_CROSS_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${ZUVEX_CROSS_PREFIX}-gcc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ZUVEX_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tool is static; the test programs are not, and find their shared
# libraries in the cross toolchain's root, before any arm64 libraries
# installed beside the build machine's own (liburing-dev:arm64 brings
# Debian's arm64 C library, which does not mix with the toolchain's loader).
find_program(ZUVEX_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(ZUVEX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUVEX_QEMU} -L /usr/${ZUVEX_CROSS_PREFIX}
      -E LD_LIBRARY_PATH=/usr/${ZUVEX_CROSS_PREFIX}/lib)
endif()
