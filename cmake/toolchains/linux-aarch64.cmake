# Linux on ARM64 (Debian g++-aarch64-linux-gnu), run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOVRIN_LINUX_TRIPLE aarch64-linux-gnu)
set(TOVRIN_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
