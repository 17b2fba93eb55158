# 32-bit x86 Linux on an x86-64 machine with the multilib compilers (g++-multilib): the programs
# and the tests are built with -m32 and run natively, so this is no cross build.
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The installed GoogleTest is built for the machine's own word size.
set(CLIFT_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from its sources")
