# Hardening of the shared library, as distributions build theirs. `target` is
# the library, `objects` the OBJECT library it is linked from (which takes the
# compile settings).
#
# - ELF: full RELRO (the GOT read-only after relocation, every symbol bound at
#   load: -z relro -z now).
# - x86-64 ELF: the CET marks (IBT and shadow stack), so that loading tovrin
#   does not switch the protection off for its host. The linker marks the
#   library only if every object it links is marked; Debian 12's crti.o and
#   crtn.o are not, so the library is linked without them. They hold only the
#   _init/_fini stubs, which a library with .init_array/.fini_array does not
#   need; the compiler's own crtbeginS.o and crtendS.o (marked) stay.
# - PE: address-space layout randomisation (64-bit: with high entropy) and
#   non-executable data.
function(tovrin_harden target objects)
    if(WIN32)
        if(MINGW)
            target_link_options(${target} PRIVATE "LINKER:--dynamicbase" "LINKER:--nxcompat")
            if(CMAKE_SIZEOF_VOID_P EQUAL 8)
                target_link_options(${target} PRIVATE "LINKER:--high-entropy-va")
            endif()
        elseif(MSVC)
            target_link_options(${target} PRIVATE /DYNAMICBASE /NXCOMPAT)
            if(CMAKE_SIZEOF_VOID_P EQUAL 8)
                target_link_options(${target} PRIVATE /HIGHENTROPYVA)
            endif()
        endif()
        return()
    endif()
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        return()
    endif()
    target_link_options(${target} PRIVATE "LINKER:-z,relro" "LINKER:-z,now")
    if(TOVRIN_TARGETS_X86 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
        target_compile_options(${objects} PRIVATE -fcf-protection=full)
        set(start_files "")
        foreach(name crtbeginS.o crtendS.o)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT IS_ABSOLUTE "${path}")
                message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${name} is")
            endif()
            list(APPEND start_files "${path}")
        endforeach()
        list(GET start_files 0 begin)
        list(GET start_files 1 end)
        # crtbeginS.o first and crtendS.o last, as the compiler driver orders them.
        target_link_options(${target} PRIVATE -nostartfiles "${begin}")
        target_link_libraries(${target} PRIVATE "${end}")
    endif()
endfunction()
