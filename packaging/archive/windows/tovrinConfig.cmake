# The CMake package of tovrin's Windows zip: find_package(tovrin) with
# CMAKE_PREFIX_PATH set to the folder the zip was unpacked into defines
# tovrin::tovrin for the consumer's architecture (tovrin.dll at the top for
# 32-bit, x64/tovrin.dll for 64-bit) and toolchain (c/tovrin.lib for MSVC and
# clang-cl, c/libtovrin.dll.a for MinGW and other GNU linkers).
get_filename_component(_tovrin_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_tovrin_arch "")
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_tovrin_arch "x64/")
else()
    set(tovrin_FOUND FALSE)
    set(tovrin_NOT_FOUND_MESSAGE "tovrin: enable C or C++ before find_package(tovrin), so that the architecture is known")
    return()
endif()
if(MSVC)
    set(_tovrin_implib "${_tovrin_root}/c/${_tovrin_arch}tovrin.lib")
else()
    set(_tovrin_implib "${_tovrin_root}/c/${_tovrin_arch}libtovrin.dll.a")
endif()

if(NOT TARGET tovrin::tovrin)
    add_library(tovrin::tovrin SHARED IMPORTED)
    set_target_properties(tovrin::tovrin PROPERTIES
        IMPORTED_LOCATION "${_tovrin_root}/${_tovrin_arch}tovrin.dll"
        IMPORTED_IMPLIB "${_tovrin_implib}"
        INTERFACE_INCLUDE_DIRECTORIES "${_tovrin_root}/c")
endif()
unset(_tovrin_root)
unset(_tovrin_arch)
unset(_tovrin_implib)
