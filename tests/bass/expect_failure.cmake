# Runs a command that must fail with a given message, and shows that message:
#   cmake -DCOMMAND=<command;args> -DMESSAGE=<text> [-DNOT=<text>] -P expect_failure.cmake
# Fails if the command succeeds, if MESSAGE is not in its output, or if NOT is.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "status ${status}:\n${out}")
string(FIND "${out}" "${MESSAGE}" at)
if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "expected a failure with \"${MESSAGE}\", got status ${status}")
endif()
if(DEFINED NOT)
    string(FIND "${out}" "${NOT}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "\"${NOT}\" in the output")
    endif()
endif()
