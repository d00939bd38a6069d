# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads,
# as the code uses std::thread). Libraries built for Windows by
# scripts/build-windows-deps are found under TESSALINE_WINDOWS_DEPS only,
# never the build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSALINE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSALINE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSALINE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSALINE_MINGW}-windres)

if(NOT TESSALINE_WINDOWS_DEPS AND DEFINED ENV{TESSALINE_WINDOWS_DEPS})
  set(TESSALINE_WINDOWS_DEPS $ENV{TESSALINE_WINDOWS_DEPS})
endif()
# Try-compile projects see the same libraries.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALINE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSALINE_MINGW} ${TESSALINE_WINDOWS_DEPS})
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
