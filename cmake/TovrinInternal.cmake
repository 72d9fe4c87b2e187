# The gain kernels' per-file instruction sets, and tovrin_internal: a static
# library of the same objects as the shared library (tovrin_objects), so that
# internal tests, benchmarks and fuzzers can reach the private interface in
# src/ (which the shared library never exports).

# Whether the compiler targets x86 (32 or 64 bits), asked of the compiler
# itself so that a cross toolchain's processor name does not matter. Elsewhere
# the x86 kernel files compile to nothing and the scalar kernel is used.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#if !defined(__x86_64__) && !defined(__i386__) && !defined(_M_X64) && !defined(_M_IX86)
#error not x86
#endif
int main() { return 0; }" TOVRIN_TARGETS_X86)

if(TOVRIN_TARGETS_X86)
    if(MSVC)
        set_source_files_properties(src/kernel_avx2.cpp PROPERTIES COMPILE_OPTIONS "/arch:AVX2")
    else()
        set_source_files_properties(src/kernel_sse2.cpp PROPERTIES COMPILE_OPTIONS "-msse2")
        set_source_files_properties(src/kernel_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
    endif()
endif()

# Linked directly, the OBJECT library puts its objects into the archive, and
# its usage requirements (the public header, C++17) pass on to the tests.
add_library(tovrin_internal STATIC)
target_link_libraries(tovrin_internal PUBLIC tovrin_objects)
target_include_directories(tovrin_internal PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/src>)
