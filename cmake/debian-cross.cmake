# debian-cross.cmake -- cross-builds blockca for another Debian architecture
# with Debian's cross compiler for it, and runs the build's programs under
# qemu-user. From the environment, which the presets cross-ARCH of
# CMakePresets.json set, so that CMake's own checks see them too:
#   BLOCKCA_CROSS_ARCH  the Debian architecture: arm64, i386, armhf, armel,
#                       ppc64el, s390x, mips64el, riscv64, loong64...
#   BLOCKCA_CROSS_ROOT  a folder holding that architecture's libraries and
#                       headers (Allegro, X11, GoogleTest and their runtime),
#                       unpacked from Debian's packages: the programs run
#                       under qemu with it as their root.
foreach(variable BLOCKCA_CROSS_ARCH BLOCKCA_CROSS_ROOT)
  if(NOT DEFINED ENV{${variable}})
    message(FATAL_ERROR "set ${variable}: see cmake/debian-cross.cmake")
  endif()
endforeach()
set(cross_arch $ENV{BLOCKCA_CROSS_ARCH})
set(cross_root $ENV{BLOCKCA_CROSS_ROOT})

# the architecture's names, as dpkg knows them
function(dpkg_architecture variable result)
  execute_process(COMMAND dpkg-architecture -a${cross_arch} -q${variable}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${result} ${value} PARENT_SCOPE)
endfunction()
dpkg_architecture(DEB_HOST_GNU_TYPE gnu_type)     # the compiler's prefix
dpkg_architecture(DEB_HOST_GNU_CPU gnu_cpu)
dpkg_architecture(DEB_HOST_MULTIARCH multiarch)   # the libraries' folder
dpkg_architecture(DEB_HOST_ARCH_CPU debian_cpu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${gnu_cpu})
set(CMAKE_C_COMPILER ${gnu_type}-gcc)
set(CMAKE_CXX_COMPILER ${gnu_type}-g++)

set(CMAKE_FIND_ROOT_PATH ${cross_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# the libraries' own dependencies are found at link time in the same folder
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${cross_root}/usr/lib/${multiarch}")
endforeach()

# pkg-config reads the architecture's .pc files, and prefixes their paths
# with the folder
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${cross_root})
set(ENV{PKG_CONFIG_LIBDIR} "${cross_root}/usr/lib/${multiarch}/pkgconfig:${cross_root}/usr/share/pkgconfig")

# qemu names some processors its own way; its static programs are
# qemu-CPU-static in Debian 12's qemu-user-static, and qemu-CPU in the
# qemu-user of Debian 13 and later
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/qemu-cpus qemu_names REGEX "^${debian_cpu} ")
set(qemu_cpu ${debian_cpu})
if(qemu_names)
  string(REGEX REPLACE "^[^ ]+ " "" qemu_cpu "${qemu_names}")
endif()
find_program(BLOCKCA_QEMU NAMES qemu-${qemu_cpu}-static qemu-${qemu_cpu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${BLOCKCA_QEMU} -L ${cross_root})
