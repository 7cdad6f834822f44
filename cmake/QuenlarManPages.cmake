# The man pages quenlar-check(1) and quenlar-homolog(1), made at build time by
# help2man from each program's --help, which the program makes from its option
# declarations (common/command_line.h): the page and the help text cannot
# drift apart. docs/man/PROGRAM.h2m adds the sections a help text has no room
# for (a description, examples, files, see also). The pages land compressed
# in build/man/; QUENLAR_MAN_PAGES lists them for the Debian package.
find_program(HELP2MAN help2man)
set(QUENLAR_MAN_PAGES)
if(NOT HELP2MAN)
  message(STATUS "help2man not found: no man pages (scripts/install-deps.sh test installs it)")
  return()
endif()

set(man_dir ${CMAKE_BINARY_DIR}/man)
foreach(program quenlar-check quenlar-homolog)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(include_file ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m)
  set(page ${man_dir}/${program}.1)
  # help2man reads the program through a filter: the usage line as help2man
  # knows it ("Usage:"), and no line about this build's own saved file.
  set(filter ${man_dir}/filter/${program})
  file(WRITE ${filter} "#!/bin/sh\n\"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${program}\" \"$@\" |\n"
       "  sed -e 's/^usage: /Usage: /' -e '/^Saved file: /d'\n")
  file(CHMOD ${filter} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${HELP2MAN} --no-info --section 1 --include ${include_file}
            --output ${page} ${filter}
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} ${include_file}
    COMMENT "Making the man page ${program}(1)"
    VERBATIM)
  list(APPEND QUENLAR_MAN_PAGES ${page}.gz)
endforeach()
add_custom_target(quenlar_man_pages ALL DEPENDS ${QUENLAR_MAN_PAGES})
