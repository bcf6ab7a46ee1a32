# armhf: 32-bit arm, hard float. Debian's cross compiler; the programs run
# under qemu-user with Debian's cross libraries.
set(TORSK_CROSS_PROCESSOR armv7l)
set(TORSK_CROSS_TRIPLE arm-linux-gnueabihf)
set(TORSK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
