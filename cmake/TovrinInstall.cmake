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
    INSTALL_DESTINATION ${TOVRIN_CMAKE_DIR})
write_basic_package_version_file(
    "${CMAKE_CURRENT_BINARY_DIR}/tovrinConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${CMAKE_CURRENT_BINARY_DIR}/tovrinConfig.cmake"
    "${CMAKE_CURRENT_BINARY_DIR}/tovrinConfigVersion.cmake"
    DESTINATION ${TOVRIN_CMAKE_DIR})
