# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads,
# as the code uses std::thread). Libraries built for Windows by
# scripts/build-windows-deps are found under TESSALINE_WINDOWS_DEPS, and Qt
# built by scripts/build-windows-qt under TESSALINE_WINDOWS_QT, only: never
# the build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSALINE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSALINE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSALINE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSALINE_MINGW}-windres)

if(NOT TESSALINE_WINDOWS_DEPS AND DEFINED ENV{TESSALINE_WINDOWS_DEPS})
  set(TESSALINE_WINDOWS_DEPS $ENV{TESSALINE_WINDOWS_DEPS})
endif()
if(NOT TESSALINE_WINDOWS_QT AND DEFINED ENV{TESSALINE_WINDOWS_QT})
  set(TESSALINE_WINDOWS_QT $ENV{TESSALINE_WINDOWS_QT})
endif()
# Try-compile projects see the same libraries.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALINE_WINDOWS_DEPS TESSALINE_WINDOWS_QT)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSALINE_MINGW} ${TESSALINE_WINDOWS_DEPS} ${TESSALINE_WINDOWS_QT})
if(TESSALINE_WINDOWS_QT)
  # Debian's Qt of the same version runs moc, rcc and uic for the build.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks at the Windows libraries' .pc files alone.
if(TESSALINE_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} ${TESSALINE_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The C++ and threads runtimes go into each executable, so that it runs
# without mingw's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
