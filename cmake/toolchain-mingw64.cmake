# Cross build for 64-bit Windows with Debian's MinGW-w64, POSIX-threads variant (the one
# whose C++ runtime has std::thread and std::mutex):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# The programs are linked statically (libgcc, libstdc++, winpthread), so they need no DLL
# beside them and run from any folder, under Wine as on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QEL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QEL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and the prefixes of libraries
# cross-built for Windows (QEL_WINDOWS_PREFIX, absolute; libsamplerate's from
# scripts/build-samplerate-win), found there by find_library and pkg-config alike;
# programs come from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_TRIPLE} ${QEL_WINDOWS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${QEL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at .pc files of the Windows prefixes, never at the host's.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# The C library's printf family as C99 has it (%zu, %lld; the format checks know them), and
# M_PI and the other constants of <cmath> as on glibc.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -D_USE_MATH_DEFINES")

# -static: libgcc, libstdc++ and libwinpthread are linked in; only the system's own DLLs
# (kernel32, winmm, dsound, ...) are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# The tests run the Windows programs through Wine (ctest and GoogleTest's discovery both
# go through the emulator). Wine's own settings come from the environment: WINEPREFIX,
# WINEDEBUG (scripts/test-windows sets both).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QEL_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
  find_program(QEL_WINE NAMES wine64 wine)
  if(QEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_WINE})
  endif()
endif()
