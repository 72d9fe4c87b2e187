# tovrin_internal: a static library built from the same sources, with the
# same flags (the kernels' per-file instruction sets included, see
# TovrinKernels.cmake), as the shared library, so that internal tests,
# benchmarks and fuzzers can reach the private interface in src/ (which the
# shared library never exports).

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
