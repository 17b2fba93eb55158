# Linux on 64-bit ARM under qemu-user (see linux-qemu-user.cmake); its libraries are Debian's arm64.
set(clift_cross_arch aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-qemu-user.cmake)
