# For the checks of this folder, run with cmake -P:
#   tovrin_run_tool(VARIABLE MESSAGE COMMAND...)
# runs COMMAND and keeps its standard output in VARIABLE; if it cannot run or
# ends with a status other than 0, the check fails with MESSAGE, the status
# and what the tool wrote on its standard error.
function(tovrin_run_tool variable message)
    execute_process(COMMAND ${ARGN}
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${message} (status ${status})\n${errors}")
    endif()
    set(${variable} "${output}" PARENT_SCOPE)
endfunction()
