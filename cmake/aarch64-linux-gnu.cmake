# Cross-compiling for 64-bit ARM Linux with Debian's cross compilers
# (g++-aarch64-linux-gnu); the programs run under qemu-user, which CTest
# and GoogleTest's test discovery call through the emulator below.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(TEMBRA_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${TEMBRA_AARCH64_SYSROOT})

# Libraries and headers of the target only (e.g. a GoogleTest built for it,
# given with CMAKE_PREFIX_PATH); programs of the build machine.
set(CMAKE_FIND_ROOT_PATH ${TEMBRA_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
