# What every cross build for Linux shares: Debian's cross compiler for
# TORSK_CROSS_TRIPLE, its libraries under /usr/TRIPLE, and the programs run
# under qemu-user (TORSK_CROSS_QEMU) with those libraries. A toolchain file
# sets the three TORSK_CROSS_ values and includes this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TORSK_CROSS_PROCESSOR})
set(CMAKE_CXX_COMPILER ${TORSK_CROSS_TRIPLE}-g++)
set(CMAKE_C_COMPILER ${TORSK_CROSS_TRIPLE}-gcc)
set(CMAKE_FIND_ROOT_PATH /usr/${TORSK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The guest stack is fixed at start (qemu-user does not apply a guest's
# RLIMIT_STACK): large enough for the deepest trees the tests sweep.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TORSK_CROSS_QEMU} -L /usr/${TORSK_CROSS_TRIPLE} -s 256M)
