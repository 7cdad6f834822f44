# Cross-compiling for 64-bit Windows: the shared settings with this triplet.
set(QUENLAR_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
