# Cross-builds for 32-bit x86 Windows with mingw-w64 (Debian g++-mingw-w64-i686).
set(LAGRANGE_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(LAGRANGE_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
