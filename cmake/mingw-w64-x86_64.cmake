# Windows x86-64 cross-built with MinGW-w64 (g++-mingw-w64-x86-64), the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The POSIX thread model: the win32 one of GCC 12 has no std::mutex or std::thread, which
# GoogleTest and the tests use.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The runtime libraries linked in, so that the programs start under Wine without their DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
find_program(CLIFT_WINE NAMES wine64 wine)
if(CLIFT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CLIFT_WINE})
endif()
set(CLIFT_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from its sources")
