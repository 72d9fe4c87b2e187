# The install tree as a host project sees it. Run with cmake -P and
#   -DSTEP=install      install BUILD_DIR into WORK_DIR/prefix
#   -DSTEP=find_package build examples/lifecycle.c with find_package(tovrin), run it
#   -DSTEP=pkg_config   build it with the flags pkg-config gives, run it
#   -DSTEP=python       import the installed package with PYTHON and let it find
#                       the installed library by itself
# SOURCE_DIR, BUILD_DIR, WORK_DIR, C_COMPILER, GENERATOR and PKG_CONFIG come from CTest.
set(prefix "${WORK_DIR}/prefix")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

# The lifecycle example prints the status cycle; check the host saw it.
function(check_lifecycle_output text)
    foreach(line "device status after failure:  0" "device status after reset:    1"
                 "gain 2.00                   0  16000  32000  32767     -6 -16000 -32000 -32768")
        string(FIND "${text}" "${line}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "missing \"${line}\" in the lifecycle output:\n${text}")
        endif()
    endforeach()
endfunction()

if(STEP STREQUAL "install")
    file(REMOVE_RECURSE "${WORK_DIR}")
    run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
    foreach(file include/tovrin.h lib/cmake/tovrin/tovrinConfig.cmake
                 lib/pkgconfig/tovrin.pc lib/python3/dist-packages/tovrin/__init__.py)
        if(NOT EXISTS "${prefix}/${file}")
            message(FATAL_ERROR "not installed: ${file}")
        endif()
    endforeach()
elseif(STEP STREQUAL "find_package")
    run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/find_package" -B "${WORK_DIR}/find_package"
        -G "${GENERATOR}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}")
    run(${CMAKE_COMMAND} --build "${WORK_DIR}/find_package")
    run("${WORK_DIR}/find_package/lifecycle")
    check_lifecycle_output("${out}")
elseif(STEP STREQUAL "pkg_config")
    set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
    run(${PKG_CONFIG} --cflags --libs tovrin)
    string(STRIP "${out}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The library is nowhere on the default paths: compiling and linking
    # prove that the flags lead into the prefix.
    run(${C_COMPILER} "${SOURCE_DIR}/examples/lifecycle.c" ${flags} -o "${WORK_DIR}/pkg_host")
    set(ENV{LD_LIBRARY_PATH} "${prefix}/lib")
    run("${WORK_DIR}/pkg_host")
    check_lifecycle_output("${out}")
elseif(STEP STREQUAL "python")
    set(ENV{PYTHONPATH} "${prefix}/lib/python3/dist-packages")
    unset(ENV{LD_LIBRARY_PATH})
    # (Lines, not semicolons, which a CMake list would split at.)
    run(${PYTHON} -c "import tovrin\nlib = tovrin.load()\nprint(lib._name, lib.tovrin_init())")
    if(NOT out MATCHES "^${prefix}/lib/libtovrin.so.1 1")
        message(FATAL_ERROR "the installed package did not load ${prefix}/lib/libtovrin.so.1: ${out}")
    endif()
else()
    message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
