# 32-bit Windows with mingw-w64 (Debian g++-mingw-w64-i686), run under wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOVRIN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
