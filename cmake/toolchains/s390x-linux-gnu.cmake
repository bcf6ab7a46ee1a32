# s390x: 64-bit, big-endian. Debian's cross compiler; the programs run
# under qemu-user with Debian's cross libraries.
set(TORSK_CROSS_PROCESSOR s390x)
set(TORSK_CROSS_TRIPLE s390x-linux-gnu)
set(TORSK_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
