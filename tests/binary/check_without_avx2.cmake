# Runs some of the kernel suites under qemu-user emulating a Nehalem CPU
# (SSE4.2, no AVX) and checks what the totals say: the AVX2 and both AVX-512
# rows skipped, with their reasons, the portable and SSE2 rows run and passed, and
# CPU detection choosing SSE2.
#   cmake -DQEMU=qemu-x86_64 -DPROGRAM=tovrin_internal_tests -P check_without_avx2.cmake
if(NOT QEMU)
    message(FATAL_ERROR "qemu-x86_64 (Debian package qemu-user) is needed for this test")
endif()
execute_process(
    COMMAND ${QEMU} -cpu Nehalem ${PROGRAM}
        "--gtest_filter=KernelChoice.FirstUseChoosesTheBestAvailable:*/GainArithmetic.KnownAnswers/*:*/GainArithmetic.MonoAndStereoAgreeOnWholePairs/*"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message("${output}${errors}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the suites failed on the emulated CPU (status ${status})")
endif()
set(expected
    "first use chose kernel sse2"
    "[  SKIPPED ] Kernels/GainArithmetic.KnownAnswers/avx2"
    "[  SKIPPED ] Kernels/GainArithmetic.MonoAndStereoAgreeOnWholePairs/avx2"
    "kernel avx2 does not run here: it needs AVX2"
    "[  SKIPPED ] Kernels/GainArithmetic.KnownAnswers/avx512"
    "[  SKIPPED ] Kernels/GainArithmetic.MonoAndStereoAgreeOnWholePairs/avx512"
    "kernel avx512 does not run here: it needs AVX2, AVX-512F and AVX-512BW"
    "[  SKIPPED ] Kernels/GainArithmetic.KnownAnswers/avx512vbmi2"
    "[  SKIPPED ] Kernels/GainArithmetic.MonoAndStereoAgreeOnWholePairs/avx512vbmi2"
    "kernel avx512vbmi2 does not run here: it needs AVX2, AVX-512F, AVX-512BW and AVX-512 VBMI2"
    "[       OK ] Kernels/GainArithmetic.KnownAnswers/portable"
    "[       OK ] Kernels/GainArithmetic.KnownAnswers/sse2"
    "[       OK ] Kernels/GainArithmetic.MonoAndStereoAgreeOnWholePairs/portable"
    "[       OK ] Kernels/GainArithmetic.MonoAndStereoAgreeOnWholePairs/sse2"
)
foreach(line IN LISTS expected)
    string(FIND "${output}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "missing from the output: ${line}")
    endif()
endforeach()
