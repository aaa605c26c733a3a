# Cross-build for 64-bit Windows with the mingw-w64 tool chain:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
# The posix-thread compilers: dfut-cli.exe's station (its records' writer,
# the page's server) uses the C++ library's threads, mutexes and condition
# variables, which the win32-thread compilers' library lacks. The window is
# linked against the win32-thread runtime all the same (ui/CMakeLists.txt).
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

# The libraries Debian has no mingw-w64 build of, built from Debian's sources
# by scripts/windows-libraries, and found through their pkg-config files.
set(DFUT_WINDOWS_LIBRARIES /usr/local/${mingw_prefix})
set(ENV{PKG_CONFIG_LIBDIR} ${DFUT_WINDOWS_LIBRARIES}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Look for libraries and headers only in the target's trees; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix} ${DFUT_WINDOWS_LIBRARIES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the compiler's runtime (libgcc, libstdc++, winpthread)
# is linked in, so only system DLLs are needed next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
