# tovrin_internal: a static library of the same objects as the shared library
# (tovrin_objects), so that internal tests, benchmarks and fuzzers can
# reach the private interface in src/ (which the shared library never
# exports), and of the kernel override they use, which only this library
# holds (src/kernel_override.cpp).

# Linked directly, the OBJECT library puts its objects into the archive, and
# its usage requirements (the public header, C++17) pass on to the tests.
add_library(tovrin_internal STATIC src/kernel_override.cpp)
target_link_libraries(tovrin_internal PUBLIC tovrin_objects)
target_include_directories(tovrin_internal PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/src>)
