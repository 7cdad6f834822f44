# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads).
# The programs link the C and C++ runtimes statically, so they need nothing
# beyond Windows' own DLLs. The libraries built by scripts/win64-deps.sh live
# in QUENLAR_WIN64_PREFIX (/opt/quenlar-win64 unless set).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUENLAR_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENLAR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENLAR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENLAR_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QUENLAR_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUENLAR_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Kept in the cache, so that a build folder stays with the prefix it was
# configured for.
if(NOT DEFINED QUENLAR_WIN64_PREFIX)
  if(DEFINED ENV{QUENLAR_WIN64_PREFIX})
    set(quenlar_prefix_default $ENV{QUENLAR_WIN64_PREFIX})
  else()
    set(quenlar_prefix_default /opt/quenlar-win64)
  endif()
  set(QUENLAR_WIN64_PREFIX ${quenlar_prefix_default}
      CACHE PATH "The Windows libraries built by scripts/win64-deps.sh")
endif()
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENLAR_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENLAR_MINGW_TRIPLET} ${QUENLAR_WIN64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config looks only at the Windows libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${QUENLAR_WIN64_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
