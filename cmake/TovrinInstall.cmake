# Installs the library and header with a CMake package, so that another
# project can find_package(tovrin) and link tovrin::tovrin.
include(CMakePackageConfigHelpers)

set(TOVRIN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/tovrin")

install(TARGETS tovrin
    EXPORT tovrinTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The Python binding, as a package where Debian's Python finds it for the
# prefix /usr (elsewhere add PREFIX/lib/python3/dist-packages to PYTHONPATH);
# it finds the library in PREFIX/lib (PREFIX/bin on Windows) by itself.
set(TOVRIN_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
    "Where the Python package tovrin is installed, relative to the prefix")
install(FILES bindings/python/tovrin/__init__.py DESTINATION ${TOVRIN_INSTALL_PYTHONDIR}/tovrin)

if(WIN32)
    # The export list, for toolchains that make their own import library.
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tovrin.def" DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT tovrinTargets
    NAMESPACE tovrin::
    DESTINATION ${TOVRIN_CMAKE_DIR})

configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/tovrinConfig.cmake.in"
    "${CMAKE_CURRENT_BINARY_DIR}/tovrinConfig.cmake"
    INSTALL_DESTINATION ${TOVRIN_CMAKE_DIR}
    PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(
    "${CMAKE_CURRENT_BINARY_DIR}/tovrinConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${CMAKE_CURRENT_BINARY_DIR}/tovrinConfig.cmake"
    "${CMAKE_CURRENT_BINARY_DIR}/tovrinConfigVersion.cmake"
    DESTINATION ${TOVRIN_CMAKE_DIR})

# A pkg-config file that finds the prefix relative to itself, so that an
# install tree or an unpacked archive works wherever it lies.
set(TOVRIN_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH TOVRIN_PC_TO_PREFIX "/prefix/${TOVRIN_PC_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" TOVRIN_PC_TO_PREFIX "${TOVRIN_PC_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/tovrin.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/tovrin.pc"
    @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tovrin.pc" DESTINATION ${TOVRIN_PC_DIR})
