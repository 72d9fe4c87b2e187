# Runs one host program as its user would, against the real engine or the
# stand-in, and checks what it did. Run with cmake -P and
#   -DHOST=<command;args>      the host program (with its emulator or runtime)
#   -DMAKE_PCM=<command;args>  the make_pcm program (with its emulator)
#   -DWORK_DIR=<dir>           a folder of its own
#   -DENGINE=real|stand-in     which engine the host loads (default stand-in)
#   -DPLAY=ON                  the host also takes --play
#   -DINTERRUPT=ON             with PLAY: the host may be killed part-way
#                              (it is run directly, not through a wrapper
#                              that a kill would leave behind)
#   -DTIMEOUT=<seconds>        for each run of the host (default 60)
# Every sample value goes through stereo and mono channels at two gains and
# must come out exact; float, 8-bit and float-DSP channels and an input that
# is not whole frames must be refused with no output left; an existing output
# is left alone. With the stand-in, the device also fails halfway and the
# failure must be seen once. With PLAY, the stream is played on BASS's "no
# sound" device (its own thread calls the callbacks), and must come out exact
# there too; with INTERRUPT, a host killed while it plays leaves no output.
if(NOT DEFINED TIMEOUT)
    set(TIMEOUT 60)
endif()
if(NOT DEFINED ENGINE)
    set(ENGINE stand-in)
endif()
if(NOT ENGINE MATCHES "^(real|stand-in)$")
    message(FATAL_ERROR "ENGINE must be real or stand-in, not '${ENGINE}'")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(input "${WORK_DIR}/input.raw")
unset(ENV{BASS_STANDIN_FAIL_AT})

# The input (every 16-bit value once) and, for each gain, the exact output.
foreach(gain 2.5 0.9)
    execute_process(COMMAND ${MAKE_PCM} "${input}" "${WORK_DIR}/expected-${gain}.raw" ${gain}
        RESULT_VARIABLE status TIMEOUT ${TIMEOUT})
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "make_pcm failed (${status})")
    endif()
endforeach()
# The input and one byte more: not whole frames, mono or stereo.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy "${input}" "${WORK_DIR}/odd.raw")
file(APPEND "${WORK_DIR}/odd.raw" "x")

# Runs the host on INPUT into NAME.raw with the given options; sets `status`,
# `out` and `output`. A run that does not end within TIMEOUT fails the test.
function(run_host name from)
    set(output "${WORK_DIR}/${name}.raw")
    execute_process(COMMAND ${HOST} "${from}" "${output}" ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT ${TIMEOUT})
    message(STATUS "${name}: status ${status}\n${out}")
    if(status MATCHES "timeout")
        message(FATAL_ERROR "${name}: the host did not finish within ${TIMEOUT} s")
    endif()
    set(status "${status}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(output "${output}" PARENT_SCOPE)
endfunction()

function(expect_no_output name)
    if(EXISTS "${output}" OR EXISTS "${output}.part")
        message(FATAL_ERROR "${name}: ${output} or its .part was left behind")
    endif()
endfunction()

# expect_boosted(NAME GAIN FAILURES OPTION...): boosted exactly, FAILURES
# device failures seen.
function(expect_boosted name gain failures)
    run_host(${name} "${input}" ${gain} ${ARGN})
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${name}: the host failed (${status})")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${output}"
                            "${WORK_DIR}/expected-${gain}.raw"
        RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
        message(FATAL_ERROR "${name}: the output is not every sample value boosted by ${gain}")
    endif()
    string(REGEX MATCHALL "device failure seen" seen "${out}")
    list(LENGTH seen count)
    if(NOT count EQUAL failures)
        message(FATAL_ERROR "${name}: ${count} device failures seen, ${failures} expected")
    endif()
endfunction()

# expect_refused(NAME FROM REASON OPTION...): status 1, the reason given, no
# output.
function(expect_refused name from reason)
    run_host(${name} "${from}" 2.5 ${ARGN})
    if(NOT status EQUAL 1 OR NOT out MATCHES "refused: [^\n]*${reason}")
        message(FATAL_ERROR "${name}: the input was not refused for '${reason}' (${status})")
    endif()
    expect_no_output(${name})
endfunction()

expect_boosted(stereo 2.5 0)
expect_boosted(mono 2.5 0 --channels 1)
expect_boosted(stereo_point_nine 0.9 0 --channels 2)
if(ENGINE STREQUAL "stand-in")
    # The stand-in's own: the device fails once, halfway.
    set(ENV{BASS_STANDIN_FAIL_AT} 65536)
    expect_boosted(device_failure 2.5 1)
    unset(ENV{BASS_STANDIN_FAIL_AT})
endif()
expect_refused(float_channel "${input}" "floating-point samples" --format f32)
expect_refused(eight_bit_channel "${input}" "8-bit samples" --format u8)
expect_refused(float_dsp "${input}" "BASS_CONFIG_FLOATDSP is on" --float-dsp)
expect_refused(not_whole_frames "${WORK_DIR}/odd.raw" "not a whole number of 4-byte" --channels 2)
expect_refused(not_whole_mono_frames "${WORK_DIR}/odd.raw" "not a whole number of 2-byte"
               --channels 1)

# An existing output is refused and left as it was.
file(WRITE "${WORK_DIR}/exists.raw" "keep")
run_host(exists "${input}" 2.5)
file(READ "${WORK_DIR}/exists.raw" kept)
if(NOT status EQUAL 1 OR NOT kept STREQUAL "keep")
    message(FATAL_ERROR "exists: an existing output was not refused and kept (${status})")
endif()

if(PLAY)
    expect_boosted(played_stereo 2.5 0 --play)
    expect_boosted(played_mono 0.9 0 --play --channels 1)
    if(INTERRUPT)
        # Stereo plays for 0.74 s of audio: killed at 0.3 s, it has written
        # nothing.
        set(output "${WORK_DIR}/interrupted.raw")
        execute_process(COMMAND ${HOST} "${input}" "${output}" 2.5 --play
            RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 0.3)
        message(STATUS "interrupted: ${status}")
        expect_no_output(interrupted)
    endif()
endif()
