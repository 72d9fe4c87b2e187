# Linux on 32-bit ARM with hard float (Debian g++-arm-linux-gnueabihf: ARMv7-A,
# VFPv3-D16, Thumb-2), run under qemu-arm on the Cortex-A7 of the oldest
# Raspberry Pi that such a build runs on.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TOVRIN_LINUX_TRIPLE arm-linux-gnueabihf)
set(TOVRIN_QEMU qemu-arm)
set(TOVRIN_QEMU_OPTIONS -cpu cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
