# x86_64-w64-mingw32.cmake -- cross-builds for 64-bit Windows with Debian's
# MinGW-w64 (its POSIX-threads variant), linking everything statically, so
# that the program needs no DLL beyond Windows' own. Programs run under Wine.
# BLOCKCA_WINDOWS_PREFIX (from the environment) names where the Windows build
# of Allegro is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $ENV{BLOCKCA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(DEFINED ENV{BLOCKCA_WINDOWS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} "$ENV{BLOCKCA_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
