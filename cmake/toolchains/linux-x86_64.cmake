# Linux on x86-64: Debian's own g++ on x86-64 machines, g++-x86-64-linux-gnu
# and qemu-x86_64 on machines of another kind.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOVRIN_LINUX_TRIPLE x86_64-linux-gnu)
set(TOVRIN_QEMU qemu-x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
