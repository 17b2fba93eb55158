# Linux on another processor (clift_cross_arch, set by the file that includes this one), cross-built
# on an x86-64 Debian machine by clang with Debian's cross libraries (libc6-dev-ARCH-cross,
# libstdc++-12-dev-ARCH-cross, libgcc-12-dev-ARCH-cross, binutils-PROCESSOR-linux-gnu), linked
# statically so that qemu-user runs the programs and the tests without a system of their own:
# CMake runs what it must through qemu, and the tests start the built programs through the
# kernel's handler for the format (qemu-user-static with binfmt-support).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${clift_cross_arch})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${clift_cross_arch}-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET ${clift_cross_arch}-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${clift_cross_arch}-static)
set(CMAKE_FIND_ROOT_PATH /usr/${clift_cross_arch}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The installed GoogleTest is built for the machine itself.
set(CLIFT_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from its sources")
