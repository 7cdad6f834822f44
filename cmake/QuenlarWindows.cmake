# The Windows builds (cross-compiled with cmake/mingw-w64-x86_64.cmake or
# cmake/mingw-w64-i686.cmake): wide
# Windows API names, the libraries from QUENLAR_WINDOWS_PREFIX linked
# statically, GoogleTest built from Debian's sources, and the tests run under
# Wine through cmake/wine-run.sh with a Wine prefix inside the build folder.
# The Qt window is Linux's; Windows gets a window of its own.
set(QUENLAR_BUILD_GUI OFF CACHE BOOL "Build the Qt window" FORCE)

# GCC 12 warns falsely about std::string appends at -O2 (GCC bug 105329).
list(APPEND QUENLAR_WARNINGS -Wno-restrict)

# The oldest Windows the programs run on: Windows 7. Every function they
# import exists there (tests/win32/imports-*.txt keeps the list, checked by the
# windows_imports test); what is newer (the DPI functions of Windows 10) is
# looked up at run time. OpenSSL 3.0 itself goes back to Windows XP; the limit
# is the programs' own calls: the time zone rules of a given year
# (GetTimeZoneInformationForYear), which mingw-w64 declares from Windows 7 on,
# beside GetTickCount64, GetLocaleInfoEx and GetDateFormatEx of Windows Vista.
# scripts/windows-deps.sh builds the libraries for the same version.
set(QUENLAR_WINDOWS_MINIMUM 0x0601)
set(QUENLAR_WINDOWS_MINIMUM_NAME "Windows 7")
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=${QUENLAR_WINDOWS_MINIMUM} WINVER=${QUENLAR_WINDOWS_MINIMUM})

# Windows' DLLs that are not among its known DLLs would be looked for in the
# program's own folder first, where anyone can put one (an unpacked zip in
# Downloads). Each program confines the search to System32 as the loader
# starts it (platform/process_start_win32.cpp), but Debian's linker cannot
# mark the programs so that the DLLs they import are searched that way too:
# these are loaded on first use instead, after that confinement. The
# libraries' -l names find these import libraries before mingw-w64's own;
# mingw-w64's runtime holds the loader that they call. The 32-bit linker drops
# the loading stubs that the code reaches only through the import's pointer
# (as Windows' headers make it do), so each 32-bit link goes through
# cmake/delay-link.sh, which links again asking for the ones it lost.
set(QUENLAR_DELAY_LOADED winhttp crypt32 bcrypt comctl32 mswsock)
set(QUENLAR_DELAY_LOAD_FOLDER ${CMAKE_BINARY_DIR}/delay-load)
foreach(dll IN LISTS QUENLAR_DELAY_LOADED)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/delay-import-lib.sh ${QUENLAR_MINGW_TRIPLET} ${dll}.dll
            ${QUENLAR_DELAY_LOAD_FOLDER}/lib${dll}.a
    RESULT_VARIABLE quenlar_delay_result)
  if(NOT quenlar_delay_result EQUAL 0)
    message(FATAL_ERROR "could not make the delay-load import library of ${dll}.dll")
  endif()
endforeach()
link_directories(BEFORE ${QUENLAR_DELAY_LOAD_FOLDER})
if(QUENLAR_WINDOWS_TARGET STREQUAL "win32")
  set(quenlar_delay_link ${PROJECT_SOURCE_DIR}/cmake/delay-link.sh ${QUENLAR_MINGW_TRIPLET}-nm
      ${QUENLAR_DELAY_LOAD_FOLDER})
  set(CMAKE_C_LINKER_LAUNCHER ${quenlar_delay_link})
  set(CMAKE_CXX_LINKER_LAUNCHER ${quenlar_delay_link})
endif()

# Header-only libraries serve both builds as Debian installs them; the Windows
# build sees their own folders only, never the rest of /usr/include.
function(quenlar_header_only package target folder)
  set(root ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${root}/include)
  file(CREATE_LINK /usr/include/${folder} ${root}/include/${folder} SYMBOLIC)
  file(WRITE ${root}/cmake/${package}/${package}Config.cmake
       "if(NOT TARGET ${target})\n"
       "  add_library(${target} INTERFACE IMPORTED)\n"
       "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root}/include)\n"
       "endif()\n")
  set(${package}_DIR ${root}/cmake/${package} CACHE PATH "${package}'s CMake files" FORCE)
endfunction()
quenlar_header_only(CLI11 CLI11::CLI11 CLI)
quenlar_header_only(nlohmann_json nlohmann_json::nlohmann_json nlohmann)

# The static libxml2 wants its own switch in the headers that include it.
set_property(TARGET LibXml2::LibXml2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBXML_STATIC)
set_property(TARGET LibXml2::LibXml2 APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 bcrypt)

if(QUENLAR_BUILD_TESTS)
  set(QUENLAR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUENLAR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # Every test program runs under Wine, in a prefix of this build's own.
  set(QUENLAR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh
      ${QUENLAR_WINE_PREFIX})
endif()

# The zip for Windows users of this target (Quenlar-win64.zip or
# Quenlar-win32.zip): the programs and LEIA-ME.txt, never a station tool (the
# station's own gbasmsb.exe goes beside the programs). The window's Quenlar.exe
# joins through an install rule of its own.
if(QUENLAR_WINDOWS_TARGET STREQUAL "win64")
  set(QUENLAR_WINDOWS_BITS 64)
  set(QUENLAR_WINDOWS_FITS "de 64 bits")
else()
  set(QUENLAR_WINDOWS_BITS 32)
  set(QUENLAR_WINDOWS_FITS "de 32 ou de 64 bits")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/LEIA-ME.txt.in
               ${CMAKE_BINARY_DIR}/packaging/LEIA-ME.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/packaging/LEIA-ME.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Quenlar)
set(CPACK_PACKAGE_FILE_NAME Quenlar-${QUENLAR_WINDOWS_TARGET})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)
