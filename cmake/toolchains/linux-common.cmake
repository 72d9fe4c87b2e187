# Shared by the Linux cross toolchains, for Debian's g++-<triple> packages:
# set TOVRIN_LINUX_TRIPLE, CMAKE_SYSTEM_PROCESSOR, TOVRIN_QEMU (the qemu-user
# program) and, if needed, TOVRIN_QEMU_OPTIONS first. Target programs run
# under qemu-user with the cross toolchain's sysroot for the dynamic loader
# and libraries, on a machine of another kind.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TOVRIN_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOVRIN_LINUX_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVRIN_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# On a machine of the target's own kind (a release built from its preset
# there) its programs run as they are.
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR)
    find_program(TOVRIN_QEMU_PROGRAM ${TOVRIN_QEMU} REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVRIN_QEMU_PROGRAM} -L /usr/${TOVRIN_LINUX_TRIPLE}
        ${TOVRIN_QEMU_OPTIONS})
endif()
