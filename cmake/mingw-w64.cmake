# What both mingw-w64 cross-builds share; the toolchain file of each target
# sets LAGRANGE_MINGW_TARGET (the compiler triplet), CMAKE_SYSTEM_PROCESSOR
# and LAGRANGE_WINE_ARCH before including this file.
# The posix thread model gives the tests std::thread; everything links its
# runtimes statically, so the DLLs and tests need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${LAGRANGE_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LAGRANGE_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${LAGRANGE_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${LAGRANGE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests run under wine, in a prefix of this build tree's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/run-under-wine ${CMAKE_BINARY_DIR} ${LAGRANGE_WINE_ARCH})
