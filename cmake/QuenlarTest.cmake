# quenlar_add_test(NAME SOURCES src... [LIBS lib...] [ENV var=value...] [QT]
#                  [WINDOWS_SKIP pattern...] [WINDOWS_ENV var=value...])
# One test executable per unit, registered with CTest. Every test links the
# shared test main (and GoogleTest through it), which registers the service
# contract before the cases run, and takes its precompiled header (GoogleTest's,
# and on Windows the tests' POSIX calls).
# In the Windows build the cases named by WINDOWS_SKIP (GoogleTest patterns)
# are left out: they switch the time zone or the locale inside the process,
# which Windows takes once, at the start; WINDOWS_ENV sets them for the whole
# process instead. A case that GoogleTest skips marks the whole program as
# skipped in CTest's summary, so that no skip passes unseen.
# The Windows build brings GoogleTest's targets from its sources.
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()

function(quenlar_add_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS;ENV;WINDOWS_SKIP;WINDOWS_ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUENLAR_WARNINGS})
  target_link_libraries(${name} PRIVATE quenlar_test_main ${ARG_LIBS})
  target_precompile_headers(${name} REUSE_FROM quenlar_test_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(arguments)
  set(env "QUENLAR_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ${ARG_ENV})
  if(WIN32)
    if(ARG_WINDOWS_SKIP)
      list(JOIN ARG_WINDOWS_SKIP ":" skipped)
      set(arguments "--gtest_filter=-${skipped}")
    endif()
    list(APPEND env ${ARG_WINDOWS_ENV})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${arguments} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
