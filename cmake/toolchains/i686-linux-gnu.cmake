# i386: 32-bit x86 (the x86-64 keystream loop is not built). Debian's cross
# compiler; the programs run under qemu-user with Debian's cross libraries.
set(TORSK_CROSS_PROCESSOR i686)
set(TORSK_CROSS_TRIPLE i686-linux-gnu)
set(TORSK_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# Linked statically: under qemu-i386 7.2 the forked child of a dynamically
# linked guest never runs on (a fork and a wait hang), and the tests fork.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
