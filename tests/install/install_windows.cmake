# The Windows install tree as a host project sees it. Run with cmake -P and
#   -DSTEP=install       install BUILD_DIR into WORK_DIR/prefix
#   -DSTEP=mingw         build examples/find_package with find_package(tovrin)
#   -DSTEP=msvc          the same as a consumer whose compiler is MSVC's
#                        (MSVC set): it must link tovrin.lib, not libtovrin.dll.a
# and run the lifecycle example beside the installed tovrin.dll. SOURCE_DIR,
# BUILD_DIR, WORK_DIR, TOOLCHAIN, GENERATOR and EMULATOR come from CTest. (The
# cross toolchain searches packages only under its own root: tovrin_DIR names
# the package, as on Windows CMAKE_PREFIX_PATH would.)
set(prefix "${WORK_DIR}/prefix")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "install")
    file(REMOVE_RECURSE "${WORK_DIR}")
    run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
    foreach(file bin/tovrin.dll lib/libtovrin.dll.a lib/tovrin.lib lib/tovrin.def
                 lib/cmake/tovrin/tovrinConfig.cmake)
        if(NOT EXISTS "${prefix}/${file}")
            message(FATAL_ERROR "not installed: ${file}")
        endif()
    endforeach()
    return()
endif()

set(build "${WORK_DIR}/${STEP}")
set(args -S "${SOURCE_DIR}/examples/find_package" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-Dtovrin_DIR=${prefix}/lib/cmake/tovrin"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_EXE_LINKER_FLAGS=-static")
if(STEP STREQUAL "msvc")
    list(APPEND args -DMSVC=ON)
    set(wanted "tovrin.lib")
else()
    set(wanted "libtovrin.dll.a")
endif()
file(REMOVE_RECURSE "${build}")
run(${CMAKE_COMMAND} ${args})
run(${CMAKE_COMMAND} --build "${build}" --verbose)
if(NOT out MATCHES "[/\\]lib[/\\]${wanted}")
    message(FATAL_ERROR "the ${STEP} consumer did not link lib/${wanted}:\n${out}")
endif()
# As a Windows application ships it: the program beside the DLL.
file(COPY "${prefix}/bin/tovrin.dll" DESTINATION "${build}")
run(${EMULATOR} "${build}/lifecycle.exe")
foreach(line "device status after failure:  0" "device status after reset:    1")
    string(FIND "${out}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "missing \"${line}\" in the lifecycle output:\n${out}")
    endif()
endforeach()
message(STATUS "${STEP} consumer linked lib/${wanted} and ran")
