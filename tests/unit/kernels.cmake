# Tests of how the kernels are built and dispatched, beyond their arithmetic:
# that no function but a kernel's own is compiled for a wider instruction set
# than the library's baseline; that the stereo callback keeps its own address
# when a linker folds identical functions; and, under an emulated CPU without
# AVX2, that such a row is skipped and the others run. Included from
# tests/unit/CMakeLists.txt; TOVRIN_TARGETS_X86 comes from the top CMakeLists.txt.

# The kernel objects' code, read back with objdump and nm: every function an
# object defines with external or weak linkage, other than the kernel (a
# global function of tovrin::detail), must be baseline code, since the linker
# may keep that copy for every caller. A probe compiled the old way, with the
# instruction set on the whole file, must fail the check.
if(TOVRIN_TARGETS_X86 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    if(NOT CMAKE_OBJDUMP OR NOT CMAKE_NM)
        message(FATAL_ERROR "objdump and nm (binutils) are needed to check the kernel objects")
    endif()
    set(check_isa ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM})
    add_test(NAME kernel_objects_keep_their_instruction_sets
        COMMAND ${check_isa} "-DOBJECTS=$<TARGET_OBJECTS:tovrin_objects>"
                -P ${PROJECT_SOURCE_DIR}/tests/binary/check_kernel_isa.cmake)
    add_library(tovrin_isa_leak_probe OBJECT ${PROJECT_SOURCE_DIR}/tests/binary/isa_leak_probe.cpp)
    # SSE arithmetic, as 32-bit x86 would otherwise use the x87 unit for it.
    target_compile_options(tovrin_isa_leak_probe PRIVATE -mavx2 -mfpmath=sse)
    add_test(NAME kernel_isa_check_rejects_a_leak
        COMMAND ${check_isa} "-DOBJECTS=$<TARGET_OBJECTS:tovrin_isa_leak_probe>"
                -P ${PROJECT_SOURCE_DIR}/tests/binary/check_kernel_isa.cmake)
    set_tests_properties(kernel_isa_check_rejects_a_leak PROPERTIES
        PASS_REGULAR_EXPRESSION "isa_leak_probe[^:]*: [^ ]*isaLeakProbe[^ ]* \\(")
endif()

# Native Linux builds without sanitizers: the rest rests on gold and on
# running an x86-64 program under qemu-user.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING OR TOVRIN_SANITIZE)
    return()
endif()

# The library linked by gold with identical code folding, as a host that
# builds it from source may link it, and the export tests run against it:
# among them, that the stereo and mono callbacks have distinct addresses, and
# that both scale as specified.
add_library(tovrin_folded SHARED)
target_link_libraries(tovrin_folded PRIVATE tovrin_objects)
target_link_options(tovrin_folded PRIVATE -fuse-ld=gold LINKER:--icf=all)
tovrin_export_only(tovrin_folded ${TOVRIN_EXPORTS})
add_executable(tovrin_folded_tests volume_export_test.cpp)
target_link_libraries(tovrin_folded_tests PRIVATE tovrin_folded GTest::gtest_main)
target_include_directories(tovrin_folded_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_features(tovrin_folded_tests PRIVATE cxx_std_17)
gtest_discover_tests(tovrin_folded_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX "folded.")

# The kernel suites on an emulated CPU without AVX2 (Nehalem: SSE4.2, no AVX):
# the AVX2 rows must be reported as skipped, with the reason, and the others
# run and pass.
if(TOVRIN_TARGETS_X86 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_program(TOVRIN_QEMU_X86_64 qemu-x86_64)
    add_test(NAME kernels_on_a_cpu_without_avx2
        COMMAND ${CMAKE_COMMAND} -DQEMU=${TOVRIN_QEMU_X86_64} -DPROGRAM=$<TARGET_FILE:tovrin_internal_tests>
                -P ${PROJECT_SOURCE_DIR}/tests/binary/check_without_avx2.cmake)
endif()
