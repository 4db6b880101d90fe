# aarch64-linux-gnu.cmake -- cross-builds blockca for 64-bit Arm Linux with
# Debian's cross compiler. BLOCKCA_ARM64_SYSROOT (from the environment, so that
# CMake's own checks see it too) names a folder holding the arm64 libraries and
# headers: Allegro, X11, GoogleTest and their runtime, unpacked from Debian's
# arm64 packages. Programs run under qemu-aarch64 with that folder as root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT DEFINED ENV{BLOCKCA_ARM64_SYSROOT})
  message(FATAL_ERROR "set BLOCKCA_ARM64_SYSROOT to the folder of the arm64 libraries")
endif()
set(arm64_root $ENV{BLOCKCA_ARM64_SYSROOT})

set(CMAKE_FIND_ROOT_PATH ${arm64_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# the libraries' own dependencies are found at link time in the same folder
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${arm64_root}/usr/lib/aarch64-linux-gnu")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${arm64_root}/usr/lib/aarch64-linux-gnu")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${arm64_root}/usr/lib/aarch64-linux-gnu")

# pkg-config reads the arm64 .pc files, and prefixes their paths with the folder
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${arm64_root})
set(ENV{PKG_CONFIG_LIBDIR}
    "${arm64_root}/usr/lib/aarch64-linux-gnu/pkgconfig:${arm64_root}/usr/share/pkgconfig")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${arm64_root})
