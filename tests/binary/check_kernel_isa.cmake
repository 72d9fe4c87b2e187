# Reads the code of the library's objects (x86) and fails if a function that
# another object could link to, other than a kernel, contains an instruction
# beyond the baseline: a VEX- or EVEX-encoded one (AVX and later), or a YMM,
# ZMM or mask register. A kernel is a global function tovrin::detail::scale*;
# functions with internal linkage are each object's own and are not checked.
# Also fails if no object holds any such instruction at all, for then the
# check could not see a leak either (the AVX2 kernel holds them); and keeps
# each kernel to its own instruction set: the AVX2 kernel's object holds no
# AVX-512 code (ZMM or mask registers, the upper sixteen vector registers,
# broadcasts), the AVX-512 kernel's object does hold ZMM code and no VBMI2
# funnel shift, and the VBMI2 kernel's object holds its funnel shift.
#   cmake -DOBJDUMP=... -DNM=... "-DOBJECTS=a.o;b.o" -P check_kernel_isa.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_tool.cmake)
set(wide_functions 0)
set(leaks "")
set(kernel_sets "")
foreach(object IN LISTS OBJECTS)
    tovrin_run_tool(symbols "cannot read ${object}" ${NM} ${object})
    tovrin_run_tool(code "cannot read ${object}" ${OBJDUMP} -d --no-show-raw-insn ${object})
    # Functions with internal linkage: lower-case type letters.
    string(REGEX MATCHALL "[ \t][tr] [^\n]+" locals "${symbols}")
    set(local_names "")
    foreach(entry IN LISTS locals)
        string(REGEX REPLACE "^[ \t][tr] " "" name "${entry}")
        list(APPEND local_names "${name}")
    endforeach()

    get_filename_component(object_name "${object}" NAME)
    set(avx512_code "%zmm|%k[0-7]|%[xy]mm(1[6-9]|2[0-9]|3[01])|\\{1to[0-9]+\\}")
    if(object_name MATCHES "^kernel_avx2\\." AND code MATCHES "(${avx512_code})")
        list(APPEND kernel_sets "${object}: AVX-512 code in the AVX2 kernel (${CMAKE_MATCH_1})")
    endif()
    if(object_name MATCHES "^kernel_avx512\\.")
        if(NOT code MATCHES "%zmm")
            list(APPEND kernel_sets "${object}: no ZMM code in the AVX-512 kernel")
        endif()
        if(code MATCHES "(vpsh[lr]dv?[wdq])")
            list(APPEND kernel_sets "${object}: VBMI2 code in the AVX-512 kernel (${CMAKE_MATCH_1})")
        endif()
    endif()
    if(object_name MATCHES "^kernel_avx512vbmi2\\." AND NOT code MATCHES "vpshrdvw")
        list(APPEND kernel_sets "${object}: no funnel shift (vpshrdvw) in the VBMI2 kernel")
    endif()

    string(REPLACE ";" "\\;" code "${code}")
    string(REPLACE "\n" ";" lines "${code}")
    set(function "")
    set(function_is_wide FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
            set(function "${CMAKE_MATCH_1}")
            set(function_is_wide FALSE)
        elseif(NOT function_is_wide AND function AND
               line MATCHES "^ +[0-9a-f]+:\t(v[a-z0-9]+|.*%[yz]mm|.*%k[0-7])")
            if(NOT line MATCHES "^ +[0-9a-f]+:\tver[rw]")
                set(function_is_wide TRUE)
                math(EXPR wide_functions "${wide_functions} + 1")
                list(FIND local_names "${function}" local)
                if(local EQUAL -1 AND NOT function MATCHES "^_?_ZN6tovrin6detail[0-9]+scale")
                    string(STRIP "${line}" instruction)
                    list(APPEND leaks "${object}: ${function} (${instruction})")
                endif()
            endif()
        endif()
    endforeach()
endforeach()

if(leaks)
    list(JOIN leaks "\n  " text)
    message(FATAL_ERROR "compiled for a wider instruction set than the baseline, and "
                        "reachable from other objects:\n  ${text}")
endif()
if(kernel_sets)
    list(JOIN kernel_sets "\n  " text)
    message(FATAL_ERROR "a kernel compiled for another instruction set than its own:\n  ${text}")
endif()
if(wide_functions EQUAL 0)
    message(FATAL_ERROR "no function of these objects holds an instruction beyond the "
                        "baseline, so this check cannot see one: ${OBJECTS}")
endif()
list(LENGTH OBJECTS count)
message(STATUS "${count} objects, ${wide_functions} functions beyond the baseline, all kernels' own")
