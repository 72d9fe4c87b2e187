# Checks a Windows DLL's tables as objdump -p shows them: it exports exactly
# the expected names, and imports only from KERNEL32 and the C runtime that
# every Windows has (msvcrt.dll or the universal CRT's api-ms-win-crt-*).
# With NO_X87 set, also checks that its code has no x87 instruction.
# Run as: cmake -DOBJDUMP=... -DLIBRARY=... -DEXPECTED=a,b [-DNO_X87=ON] -P
include(${CMAKE_CURRENT_LIST_DIR}/run_tool.cmake)
tovrin_run_tool(listing "${OBJDUMP} -p failed on ${LIBRARY}" "${OBJDUMP}" -p "${LIBRARY}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")

set(exports "")
set(imports "")
set(in_names OFF)
foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(in_names ON)
    elseif(in_names AND line MATCHES "^\t\\[ *[0-9]+\\] ([^ ]+)$")
        list(APPEND exports "${CMAKE_MATCH_1}")
    elseif(in_names)
        set(in_names OFF)
    endif()
    if(line MATCHES "^\tDLL Name: (.+)$")
        list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
endforeach()

set(problems "")
list(SORT exports)
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT exports STREQUAL expected)
    string(APPEND problems "exports: ${exports}\n  expected exactly: ${expected}\n")
endif()
foreach(dll IN LISTS imports)
    string(TOLOWER "${dll}" name)
    if(NOT name MATCHES "^(kernel32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
        string(APPEND problems "imports from ${dll}, which is neither KERNEL32 nor the C runtime\n")
    endif()
endforeach()

if(NO_X87)
    tovrin_run_tool(code "${OBJDUMP} -d failed on ${LIBRARY}"
        "${OBJDUMP}" -d --no-show-raw-insn "${LIBRARY}")
    # x87 arithmetic and its loads and stores: fld, fild, fstp, fmul, fadd...
    string(REGEX MATCHALL "\t(f(i?ld|i?stp?|i?mul|i?add|i?sub|i?div|isttp|xch|ucomi?p?|comi?p?)[lsqt]?) "
        x87 "${code}")
    if(x87)
        list(REMOVE_DUPLICATES x87)
        string(APPEND problems "x87 instructions in the code: ${x87}\n")
    endif()
endif()

if(problems)
    message(FATAL_ERROR "${LIBRARY}:\n  ${problems}")
endif()
message(STATUS "${LIBRARY}: exports exactly ${exports}; imports only ${imports}")
