# Cross-builds for 64-bit x86 Windows with mingw-w64 (Debian g++-mingw-w64-x86-64).
set(LAGRANGE_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LAGRANGE_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
