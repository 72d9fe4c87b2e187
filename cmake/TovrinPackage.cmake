# Release archives (CPack, ZIP), one per target, written into the build tree
# wherever cpack runs: tovrin-<version>-<target>.zip with the library, its
# import libraries on Windows (MinGW's libtovrin.dll.a and an MSVC tovrin.lib
# made from the .def), the .def, the header, the CMake
# and pkg-config files, and the documentation with the host declarations.
# (The library, header, .def and CMake files are installed by TovrinInstall.)

if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(TOVRIN_PACKAGE_TARGET win32)
        set(dlltool_machine i386)
    else()
        set(TOVRIN_PACKAGE_TARGET win64)
        set(dlltool_machine i386:x86-64)
    endif()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(TOVRIN_PACKAGE_TARGET linux-arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(TOVRIN_PACKAGE_TARGET linux-armhf)
else()
    set(TOVRIN_PACKAGE_TARGET "linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()

if(WIN32)
    # The export list the DLL is linked with is the .def among its sources.
    get_target_property(sources tovrin SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.def$")
    if(NOT sources)
        message(FATAL_ERROR "the Windows build of tovrin has no .def file")
    endif()
    list(GET sources 0 def_file)

    # An import library in MSVC's format, from the same .def, with the
    # dlltool of the toolchain's binutils.
    if(NOT CMAKE_DLLTOOL)
        string(REGEX REPLACE "g(cc|\\+\\+)(-posix|-win32)?$" "dlltool" guess "${CMAKE_CXX_COMPILER}")
        find_program(CMAKE_DLLTOOL NAMES "${guess}" dlltool REQUIRED)
    endif()
    set(msvc_lib "${PROJECT_BINARY_DIR}/tovrin.lib")
    add_custom_command(OUTPUT "${msvc_lib}"
        COMMAND ${CMAKE_DLLTOOL} -d "${def_file}" -l "${msvc_lib}" -m ${dlltool_machine}
        DEPENDS "${def_file}"
        COMMENT "Making the MSVC import library tovrin.lib")
    add_custom_target(tovrin_msvc_import_lib ALL DEPENDS "${msvc_lib}")
    install(FILES "${msvc_lib}" DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The documentation keeps the repository's layout, so its links still work.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/hosts.md docs/boost.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES examples/hosts/Tovrin.cs examples/hosts/Tovrin.pas examples/hosts/TovrinDynamic.pas
    examples/hosts/BassDelegates.cs examples/hosts/boost_host.c examples/hosts/BoostHost.cs
    examples/hosts/boost_host.dpr examples/hosts/boost_host.py
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/hosts)
install(FILES python/tovrin/__init__.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/python/tovrin)
install(FILES examples/lifecycle.c examples/boost_wav.py
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tovrin)
set(CPACK_PACKAGE_VENDOR tovrin)
set(CPACK_PACKAGE_FILE_NAME "tovrin-${PROJECT_VERSION}-${TOVRIN_PACKAGE_TARGET}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)
include(CPack)
