# i386: 32-bit x86 (the x86-64 chain loop is not built). Debian's cross
# compiler; the programs run under qemu-user with Debian's cross libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The guest stack is fixed at start (qemu-user does not apply a guest's
# RLIMIT_STACK): as large as the stack the program reserves for its walk.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /usr/i686-linux-gnu -s 256M)
# Linked statically: under qemu-i386 7.2 the forked child of a dynamically
# linked guest never runs on (a fork and a wait hang), and the tests fork.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
