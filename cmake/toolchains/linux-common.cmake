# Shared by the Linux toolchains, for Debian's g++-<triple> packages: set
# TOVRIN_LINUX_TRIPLE, CMAKE_SYSTEM_PROCESSOR, TOVRIN_QEMU (the qemu-user
# program) and, if needed, TOVRIN_QEMU_OPTIONS first. On a machine of the
# target's own kind the build is a native one, its programs run as they are
# and find what is installed; on a machine of another kind it cross-compiles
# against the cross toolchain's sysroot, and target programs run under
# qemu-user with that sysroot for the dynamic loader and libraries.
set(CMAKE_C_COMPILER ${TOVRIN_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOVRIN_LINUX_TRIPLE}-g++)

if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR)
    set(CMAKE_SYSTEM_NAME Linux)
    set(CMAKE_FIND_ROOT_PATH /usr/${TOVRIN_LINUX_TRIPLE})
    set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
    find_program(TOVRIN_QEMU_PROGRAM ${TOVRIN_QEMU} REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVRIN_QEMU_PROGRAM} -L /usr/${TOVRIN_LINUX_TRIPLE}
        ${TOVRIN_QEMU_OPTIONS})
endif()
