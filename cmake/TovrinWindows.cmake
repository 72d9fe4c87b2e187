# How the library is built as a Windows DLL: named tovrin.dll beside its
# import library libtovrin.dll.a, standing alone on any Windows, and with a
# version resource. `target` is the DLL, `objects` the OBJECT library it is
# linked from, which takes the compile settings (all of them target
# settings).
function(tovrin_windows_dll target objects)
    # tovrin.dll, not libtovrin.dll; the import library keeps its lib prefix.
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")

    if(MINGW)
        # Only KERNEL32 and the C runtime at load time: the GCC and C++
        # runtimes are linked in, so no libgcc/libstdc++/winpthread DLL.
        target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++
                            "LINKER:--no-insert-timestamp")
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            # SSE2 scalar arithmetic, not x87; and no assumption that the
            # engine calls with a 16-byte aligned stack (32-bit Windows only
            # promises 4), so any function that needs more realigns it, and
            # none keeps more only for the functions it calls (the callbacks'
            # short path then runs without realigning the stack).
            target_compile_options(${objects} PRIVATE -msse2 -mfpmath=sse
                                   -mincoming-stack-boundary=2 -mpreferred-stack-boundary=2)
        endif()
    endif()

    # File version and product name shown in the DLL's properties.
    enable_language(RC)
    set(TOVRIN_RC_FILE_NAME "${target}.dll")
    configure_file("${PROJECT_SOURCE_DIR}/src/version.rc.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc" @ONLY)
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
endfunction()
