# The demo as installed: the same script, made executable, with the library's
# folder (relative to the script's, so the tree may move) written into it, so
# that it finds the library whatever the library folder is called (lib,
# lib64, lib/<multiarch>, bin on Windows).
include(${CMAKE_CURRENT_LIST_DIR}/TovrinInstallRelative.cmake)

set(demo_source "${PROJECT_SOURCE_DIR}/tools/boost_wav/boost_wav.py")
if(WIN32)
    set(demo_library_dir "${CMAKE_INSTALL_BINDIR}")
else()
    set(demo_library_dir "${CMAKE_INSTALL_LIBDIR}")
endif()
tovrin_install_relative(demo_to_library "${CMAKE_INSTALL_DOCDIR}/examples" "${demo_library_dir}")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${demo_source}")
file(READ "${demo_source}" demo_text)
set(demo_marker "\nINSTALLED_LIBRARY_DIR = None\n")
string(FIND "${demo_text}" "${demo_marker}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${demo_source} has no line 'INSTALLED_LIBRARY_DIR = None'")
endif()
string(REPLACE "${demo_marker}" "\nINSTALLED_LIBRARY_DIR = \"${demo_to_library}\"\n" demo_text
    "${demo_text}")
file(WRITE "${PROJECT_BINARY_DIR}/installed/boost_wav.py" "${demo_text}")
install(PROGRAMS "${PROJECT_BINARY_DIR}/installed/boost_wav.py"
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
