# Linux on 32-bit ARM with hard float (Debian g++-arm-linux-gnueabihf: ARMv7-A,
# VFPv3-D16, Thumb-2), run under qemu-user with the cross toolchain's sysroot
# for the dynamic loader and libraries, on the Cortex-A7 of the oldest
# Raspberry Pi that such a build runs on.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TOVRIN_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVRIN_QEMU_ARM} -L /usr/arm-linux-gnueabihf -cpu cortex-a7)
