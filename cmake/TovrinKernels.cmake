# The gain kernels' sources and their per-file instruction sets. Each kernel
# is one call of tovrin_kernel in CMakeLists.txt, beside its row in the kernel
# table (src/kernels.cpp):
#
#   tovrin_kernel(<source> [X86] [GNU <flags>...] [MSVC <flags>...])
#
# appends <source> to TOVRIN_KERNEL_SOURCES, which the library is built from,
# and compiles it with the GNU flags (GCC and Clang) or the MSVC flags. X86
# marks a kernel for x86 only: elsewhere it is neither compiled nor in the
# table.

# Whether this build targets x86 (32 or 64 bits), asked of the compiler
# through the library's own platform macro, so that a cross toolchain's
# processor name does not matter and the build and the table agree.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_INCLUDES "${CMAKE_CURRENT_LIST_DIR}/../src")
check_cxx_source_compiles("
#include \"platform.h\"
#if !TOVRIN_X86
#error not x86
#endif
int main() { return 0; }" TOVRIN_TARGETS_X86)
unset(CMAKE_REQUIRED_INCLUDES)

set(TOVRIN_KERNEL_SOURCES "")

function(tovrin_kernel source)
    cmake_parse_arguments(PARSE_ARGV 1 kernel "X86" "" "GNU;MSVC")
    if(kernel_X86 AND NOT TOVRIN_TARGETS_X86)
        return()
    endif()
    if(MSVC)
        set(flags ${kernel_MSVC})
    else()
        set(flags ${kernel_GNU})
    endif()
    if(flags)
        set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${flags}")
    endif()
    set(TOVRIN_KERNEL_SOURCES ${TOVRIN_KERNEL_SOURCES} ${source} PARENT_SCOPE)
endfunction()
