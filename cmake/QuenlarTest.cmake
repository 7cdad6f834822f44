# quenlar_add_test(NAME SOURCES src... [LIBS lib...] [QT])
# One test executable per unit, registered with CTest. Every test links the
# shared test main, which registers the service contract before the cases run.
# The Windows build brings GoogleTest's targets from its sources.
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()

function(quenlar_add_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUENLAR_WARNINGS})
  target_link_libraries(${name} PRIVATE quenlar_test_main ${ARG_LIBS} GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(env "QUENLAR_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ${ARG_ENV})
  if(ARG_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()
