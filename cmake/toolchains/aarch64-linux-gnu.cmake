# arm64 (aarch64): 64-bit, little-endian, weak memory order. Debian's cross
# compiler; the programs run under qemu-user with Debian's cross libraries.
set(TORSK_CROSS_PROCESSOR aarch64)
set(TORSK_CROSS_TRIPLE aarch64-linux-gnu)
set(TORSK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
