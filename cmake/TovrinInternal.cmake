# The gain kernels' per-file instruction sets, and tovrin_internal: a static
# library built from the same sources, with the same flags, as the shared
# library, so that internal tests, benchmarks and fuzzers can reach the
# private interface in src/ (which the shared library never exports).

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
        set_source_files_properties(src/kernel_avx2.cpp PROPERTIES COMPILE_OPTIONS
            "-mavx2;-mfma")
    endif()
endif()

get_target_property(_tovrin_sources tovrin SOURCES)
list(FILTER _tovrin_sources EXCLUDE REGEX "\\.(def|rc)$")
add_library(tovrin_internal STATIC ${_tovrin_sources})
foreach(_property IN ITEMS COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FEATURES
                           INCLUDE_DIRECTORIES)
    get_target_property(_value tovrin ${_property})
    if(_value)
        set_property(TARGET tovrin_internal PROPERTY ${_property} "${_value}")
    endif()
endforeach()
set_target_properties(tovrin_internal PROPERTIES
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
target_include_directories(tovrin_internal PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/src>)
target_compile_features(tovrin_internal PUBLIC cxx_std_17)
