# Shared by the mingw-w64 toolchains: set TOVRIN_MINGW_TRIPLE first. Uses the
# posix thread model of the compiler, whose C++ runtime has std::thread (the
# tests use it); the library itself links that runtime statically.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TOVRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVRIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVRIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVRIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and other target programs run under wine, through wine-run (which
# recognises one known fault of wine's at exit); the prefix and debug channels
# come from the environment (the presets set them).
find_program(TOVRIN_WINE wine REQUIRED)
find_program(TOVRIN_WINESERVER wineserver REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
