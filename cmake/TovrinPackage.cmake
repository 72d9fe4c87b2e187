# What the release archives take from a build beyond the install tree of
# TovrinInstall: on Windows an MSVC import library made from the .def, the
# documentation with the host declarations and the licence. Which release
# target a build is, scripts/package knows from the presets; the archives
# themselves are written by packaging/archive/assemble.py from the installed
# trees.

if(WIN32)
    # The export list the DLL is linked with is the .def among its sources.
    get_target_property(sources tovrin SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.def$")
    if(NOT sources)
        message(FATAL_ERROR "the Windows build of tovrin has no .def file")
    endif()
    list(GET sources 0 def_file)

    # An import library in MSVC's format, from the same .def, with the
    # dlltool of the toolchain's binutils. dlltool names its members after
    # the temporary prefix and its symbols after the output's path as given,
    # so both are fixed and relative (the symbols become _head_tovrin_lib...):
    # the file is then the same wherever it is built.
    if(NOT CMAKE_DLLTOOL)
        string(REGEX REPLACE "g(cc|\\+\\+)(-posix|-win32)?$" "dlltool" guess "${CMAKE_CXX_COMPILER}")
        find_program(CMAKE_DLLTOOL NAMES "${guess}" dlltool REQUIRED)
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(dlltool_machine i386)
    else()
        set(dlltool_machine i386:x86-64)
    endif()
    set(msvc_lib "${PROJECT_BINARY_DIR}/tovrin.lib")
    file(RELATIVE_PATH def_name "${PROJECT_BINARY_DIR}" "${def_file}")
    add_custom_command(OUTPUT "${msvc_lib}"
        COMMAND ${CMAKE_DLLTOOL} -d "${def_name}" -l tovrin.lib -m ${dlltool_machine}
                --temp-prefix tovrin_implib
        DEPENDS "${def_file}"
        WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
        COMMENT "Making the MSVC import library tovrin.lib")
    add_custom_target(tovrin_msvc_import_lib ALL DEPENDS "${msvc_lib}")
    install(FILES "${msvc_lib}" DESTINATION ${CMAKE_INSTALL_LIBDIR})

    # The version file of the CMake package in the Windows zip, which serves
    # both architectures (packaging/archive/windows/tovrinConfig.cmake).
    include(CMakePackageConfigHelpers)
    write_basic_package_version_file(
        "${PROJECT_BINARY_DIR}/windows-zip/tovrinConfigVersion.cmake"
        COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
endif()

# The documentation keeps the repository's layout, so its links still work.
# The repository's README.md stays out: it is about the source tree (its
# scripts, presets and tests). An archive's README.txt and docs/hosts.md are
# written for whoever has only the installed files.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guide as it ships: without the comments that tie its code blocks to
# the files the tests compile (<!-- source: ... -->, excerpt, test), which
# are for the checks and would show as text in a plain reader.
file(READ docs/hosts.md tovrin_guide)
string(REGEX REPLACE "<!-- (source|excerpt|test): [^\n]* -->\n" "" tovrin_guide "${tovrin_guide}")
set(tovrin_shipped_guide "${PROJECT_BINARY_DIR}/shipped/hosts.md")
set(tovrin_guide_before "")
if(EXISTS "${tovrin_shipped_guide}")
    file(READ "${tovrin_shipped_guide}" tovrin_guide_before)
endif()
if(NOT "${tovrin_guide_before}" STREQUAL "${tovrin_guide}")
    file(WRITE "${tovrin_shipped_guide}" "${tovrin_guide}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS docs/hosts.md)
install(FILES "${tovrin_shipped_guide}" DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES examples/hosts/BassDelegates.cs examples/hosts/boost_host.c examples/hosts/BoostHost.cs
    examples/hosts/boost_host.dpr examples/hosts/boost_host.py
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/hosts)
install(FILES bindings/csharp/Tovrin.cs DESTINATION ${CMAKE_INSTALL_DOCDIR}/bindings/csharp)
install(FILES bindings/delphi/Tovrin.pas bindings/delphi/TovrinDynamic.pas bindings/delphi/tovrin.inc
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/bindings/delphi)
# The Python package is installed once, where Python imports it
# (TovrinInstall.cmake); the documentation's bindings/python/tovrin is a
# relative link to it, so that the docs and the demo find it in the
# repository's layout.
include(TovrinInstallRelative)
tovrin_install_relative(docs_to_python "${CMAKE_INSTALL_DOCDIR}/bindings/python"
    "${TOVRIN_INSTALL_PYTHONDIR}/tovrin")
install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/bindings/python/tovrin\")
    file(MAKE_DIRECTORY \"\${link}/..\")
    file(REMOVE_RECURSE \"\${link}\")
    file(CREATE_LINK \"${docs_to_python}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${docs_to_python}\")")
install(FILES examples/lifecycle.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
include(TovrinDemoInstall)

# tovrin_release: the built files that the install takes, alone. A build that
# is only compared, byte for byte, with a tested one needs no more
# (scripts/package --unchecked).
add_custom_target(tovrin_release)
add_dependencies(tovrin_release tovrin)
if(TARGET tovrin_msvc_import_lib)
    add_dependencies(tovrin_release tovrin_msvc_import_lib)
endif()
