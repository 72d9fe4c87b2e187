# The fuzz seed corpus as a plain test of every build (emulated ones
# included): each fuzz target of fuzz/targets.cmake, built with the standalone
# runner in place of libFuzzer, replays every seed once. Included from
# tests/CMakeLists.txt.
file(GLOB tovrin_fuzz_seeds CONFIGURE_DEPENDS
    RELATIVE ${PROJECT_SOURCE_DIR}/fuzz/corpus/dsp ${PROJECT_SOURCE_DIR}/fuzz/corpus/dsp/*)
list(SORT tovrin_fuzz_seeds)

function(tovrin_fuzz_target name library source)
    set(runner tovrin_fuzz_seeds_${name})
    add_executable(${runner} ${PROJECT_SOURCE_DIR}/fuzz/${source}
        ${PROJECT_SOURCE_DIR}/fuzz/standalone_runner.c)
    target_compile_features(${runner} PRIVATE cxx_std_17)
    target_include_directories(${runner} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${runner} PRIVATE ${library})
    # Run from the corpus, named by file name: the same under every emulator.
    add_test(NAME fuzz_seeds_${name} COMMAND ${runner} ${tovrin_fuzz_seeds}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/fuzz/corpus/dsp)
endfunction()

include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
