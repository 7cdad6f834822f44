# Finds gSOAP's code generators and its C++ runtime (Debian: gsoap, libgsoap-dev).
#   GSOAP_FOUND        both generators, their import folder and the runtime are there
#   GSOAP_WSDL2H       wsdl2h, which turns a service description into a header
#   GSOAP_SOAPCPP2     soapcpp2, which turns that header into C++ stubs
#   GSOAP_IMPORT_DIR   the folder of the headers soapcpp2 imports (stlvector.h, ...)
#   GSOAP::gsoap++     the C++ runtime
# An optional find; a build that needs it sets CMAKE_REQUIRE_FIND_PACKAGE_GSOAP=ON.
find_program(GSOAP_WSDL2H wsdl2h)
find_program(GSOAP_SOAPCPP2 soapcpp2)
set(_gsoap_share)
if(GSOAP_WSDL2H)
  get_filename_component(_gsoap_bin ${GSOAP_WSDL2H} DIRECTORY)
  set(_gsoap_share ${_gsoap_bin}/../share)
endif()
find_path(GSOAP_IMPORT_DIR stlvector.h HINTS ${_gsoap_share} PATH_SUFFIXES gsoap/import)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_GSOAP QUIET IMPORTED_TARGET gsoap++)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(GSOAP
  REQUIRED_VARS GSOAP_WSDL2H GSOAP_SOAPCPP2 GSOAP_IMPORT_DIR PC_GSOAP_FOUND
  VERSION_VAR PC_GSOAP_VERSION)

if(GSOAP_FOUND AND NOT TARGET GSOAP::gsoap++)
  add_library(GSOAP::gsoap++ INTERFACE IMPORTED)
  target_link_libraries(GSOAP::gsoap++ INTERFACE PkgConfig::PC_GSOAP)
endif()
mark_as_advanced(GSOAP_WSDL2H GSOAP_SOAPCPP2 GSOAP_IMPORT_DIR)
