# Runs a command that must fail with a given message, and shows that message:
#   cmake -DCOMMAND=<command;args> -DMESSAGE=<text> [-DNOT=<text>] [-DCRASH=<text>]
#         -P expect_failure.cmake
# Fails if the command succeeds, if MESSAGE is not in its output, or if NOT is.
# With CRASH, a status of 0 also counts as the failure when CRASH is in the
# output: wine reports a crash but may then exit with 0 once its debugger has
# run.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "status ${status}:\n${out}")
string(FIND "${out}" "${MESSAGE}" at)
if(status EQUAL 0 AND DEFINED CRASH)
    string(FIND "${out}" "${CRASH}" crashed)
    if(NOT crashed EQUAL -1)
        set(status "0, after \"${CRASH}\"")
    endif()
endif()
if(status STREQUAL "0" OR at EQUAL -1)
    message(FATAL_ERROR "expected a failure with \"${MESSAGE}\", got status ${status}")
endif()
if(DEFINED NOT)
    string(FIND "${out}" "${NOT}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "\"${NOT}\" in the output")
    endif()
endif()
