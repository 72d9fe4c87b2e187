# The fuzz targets, one line each: a name, the library it links and its
# source in fuzz/. Read by fuzz/CMakeLists.txt (libFuzzer executables) and by
# tests/fuzz_seeds/ (the seed corpus as a test of every other build),
# each of which defines tovrin_fuzz_target before including this file.
tovrin_fuzz_target(callbacks tovrin::tovrin fuzz_callbacks.cpp)
tovrin_fuzz_target(kernels tovrin_internal fuzz_kernels.cpp)
