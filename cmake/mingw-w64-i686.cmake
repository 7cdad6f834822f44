# Cross-compiling for 32-bit Windows: the shared settings with this triplet.
set(QUENLAR_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
