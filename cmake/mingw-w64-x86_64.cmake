# Cross-compiling the core (with the Win32 serial port) for 64-bit Windows with mingw-w64.
# With -DCMAKE_PREFIX_PATH=<prefix>, where <prefix> is what scripts/windows_deps.sh printed, the
# build also finds the Windows Qt, SQLite, libxlsxwriter and libpq built there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# pkg-config must look only at libraries built for Windows, never at the build machine's own
# (which would hand the cross-compiler Linux headers such as sqlite3.h and libpq-fe.h).
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_FIND_ROOT_PATH}")

# The checks CMake compiles (try_compile) read this file again, in the same process: they must
# see the same prefixes, or they would set pkg-config's variables back for everything after.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_PREFIX_PATH)
if(CMAKE_PREFIX_PATH)
  # The prefixes are searched as find roots of their own (packages, libraries and headers are
  # looked for only under the roots), and their pkg-config files come first. Their .pc files
  # name full paths, which a sysroot would be put in front of.
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(pc_dirs "")
  foreach(dir IN LISTS CMAKE_PREFIX_PATH)
    string(APPEND pc_dirs "${dir}/lib/pkgconfig:")
  endforeach()
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_dirs}/usr/x86_64-w64-mingw32/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  # A Qt built for Windows runs the build machine's Qt tools (moc, rcc, uic) of the same
  # version; the find roots hide the folder of their CMake files.
  if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr CACHE PATH "Where the build machine's Qt tools are")
  endif()
  if(NOT QT_HOST_PATH_CMAKE_DIR)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
        "Where the CMake files of the build machine's Qt are")
  endif()
endif()
