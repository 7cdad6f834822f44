# Cross-compiling for Windows with Debian's mingw-w64 (posix threads), shared by
# both targets: cmake/mingw-w64-x86_64.cmake and cmake/mingw-w64-i686.cmake set
# QUENLAR_MINGW_TRIPLET and include this file; nothing else differs. The
# programs link the C and C++ runtimes statically, so they need nothing beyond
# Windows' own DLLs. The libraries built by scripts/windows-deps.sh live in
# QUENLAR_WINDOWS_PREFIX: /opt/quenlar-win64 or /opt/quenlar-win32 unless set
# (as a CMake setting, or by the environment variable QUENLAR_WIN64_PREFIX or
# QUENLAR_WIN32_PREFIX of the target).
if(NOT QUENLAR_MINGW_TRIPLET)
  message(FATAL_ERROR "use cmake/mingw-w64-x86_64.cmake or cmake/mingw-w64-i686.cmake")
endif()
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${QUENLAR_MINGW_TRIPLET})
# The target's short name: win64 or win32 (folders, prefixes, the zip).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QUENLAR_WINDOWS_TARGET win64)
else()
  set(QUENLAR_WINDOWS_TARGET win32)
endif()

set(CMAKE_C_COMPILER ${QUENLAR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENLAR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENLAR_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QUENLAR_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUENLAR_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Kept in the cache, so that a build folder stays with the prefix it was
# configured for.
if(NOT DEFINED QUENLAR_WINDOWS_PREFIX)
  string(TOUPPER "QUENLAR_${QUENLAR_WINDOWS_TARGET}_PREFIX" quenlar_prefix_variable)
  if(DEFINED ENV{${quenlar_prefix_variable}})
    set(quenlar_prefix_default $ENV{${quenlar_prefix_variable}})
  else()
    set(quenlar_prefix_default /opt/quenlar-${QUENLAR_WINDOWS_TARGET})
  endif()
  set(QUENLAR_WINDOWS_PREFIX ${quenlar_prefix_default}
      CACHE PATH "The Windows libraries built by scripts/windows-deps.sh")
endif()
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENLAR_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENLAR_MINGW_TRIPLET} ${QUENLAR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config looks only at the Windows libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${QUENLAR_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
