# Linux on s390x, whose bytes stand the other way round, under qemu-user (see linux-qemu-user.cmake).
set(clift_cross_arch s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-qemu-user.cmake)
