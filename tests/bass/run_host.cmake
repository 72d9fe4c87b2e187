# Runs one host program against the stand-in engine, as its user would, and
# checks what it did. Run with cmake -P and
#   -DHOST=<command;args>      the host program (with its emulator or runtime)
#   -DMAKE_PCM=<command;args>  the make_pcm program (with its emulator)
#   -DWORK_DIR=<dir>           a folder of its own
# The host is run five times: a 16-bit channel (boosted exactly, no failure
# reported), the same with the device failing halfway (boosted exactly, the
# failure seen once), and three channels it must refuse: 32-bit float, 8-bit,
# and any channel while BASS_CONFIG_FLOATDSP is on.
set(gain 2.5)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(input "${WORK_DIR}/input.raw")
set(expected "${WORK_DIR}/expected.raw")
execute_process(COMMAND ${MAKE_PCM} "${input}" "${expected}" ${gain} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_pcm failed (${status})")
endif()
unset(ENV{BASS_STANDIN_FAIL_AT})
unset(ENV{BASS_STANDIN_FLOATDSP})

# Runs the host into OUTPUT with the given format; sets `status` and `out`.
function(run_host name format)
    set(output "${WORK_DIR}/${name}.raw")
    execute_process(COMMAND ${HOST} "${input}" "${output}" ${gain} ${format}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    message(STATUS "${name}: status ${status}\n${out}")
    set(status "${status}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(output "${output}" PARENT_SCOPE)
endfunction()

function(expect_boosted name failures)
    run_host(${name} s16)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${name}: the host failed (${status})")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${output}" "${expected}"
        RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
        message(FATAL_ERROR "${name}: the output is not the input boosted by ${gain}")
    endif()
    string(REGEX MATCHALL "device failure seen" seen "${out}")
    list(LENGTH seen count)
    if(NOT count EQUAL failures)
        message(FATAL_ERROR "${name}: ${count} device failures seen, ${failures} expected")
    endif()
endfunction()

function(expect_refused name format reason)
    run_host(${name} ${format})
    if(NOT status EQUAL 1 OR NOT out MATCHES "refused: [^\n]*${reason}")
        message(FATAL_ERROR "${name}: the channel was not refused for '${reason}' (${status})")
    endif()
    if(EXISTS "${output}")
        message(FATAL_ERROR "${name}: a refused channel left ${output} behind")
    endif()
endfunction()

expect_boosted(boosted 0)
set(ENV{BASS_STANDIN_FAIL_AT} 65536)
expect_boosted(device_failure 1)
unset(ENV{BASS_STANDIN_FAIL_AT})
expect_refused(float_channel f32 "floating-point samples")
expect_refused(eight_bit_channel u8 "8-bit samples")
set(ENV{BASS_STANDIN_FLOATDSP} 1)
expect_refused(float_dsp s16 "BASS_CONFIG_FLOATDSP is on")
