# The Debian package, quenlar_VERSION_amd64.deb, made in the Linux build folder
# with "cpack -G DEB": the three programs in /usr/bin, their man pages, the
# guides and references in /usr/share/doc/quenlar, and the homologation kit as
# the systemd service quenlar-homolog.service (its own system user, data in
# /var/lib/quenlar-homolog, settings in /etc/default/quenlar-homolog). The
# dependencies are Debian's library packages, as dpkg-shlibdeps finds them.
set(QUENLAR_DEB_MAINTAINER "Quenlar developers <quenlar@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(QUENLAR_DEB_VERSION ${PROJECT_VERSION})
set(debian_source ${PROJECT_SOURCE_DIR}/packaging/debian)
set(debian_build ${CMAKE_BINARY_DIR}/packaging/debian)
set(doc_dir share/doc/quenlar)

# The programs. The station tool gbasmsb is the tests' stand-in and is not
# shipped: a real station's own tool goes beside the programs.
foreach(program Quenlar quenlar-check quenlar-homolog)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()

# The man pages, made from the programs' --help (cmake/QuenlarManPages.cmake).
install(FILES ${QUENLAR_MAN_PAGES} DESTINATION share/man/man1)

# The guides and references, the CI examples and the example scenarios.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_dir})
install(FILES ${debian_source}/copyright ${debian_build}/changelog.gz
        DESTINATION ${doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${doc_dir}
        PATTERN "man" EXCLUDE
        PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${doc_dir} RENAME kit-rules.md)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/scenarios/ DESTINATION ${doc_dir}/cenarios
        FILES_MATCHING PATTERN "*.json")

# The service: its unit and its settings.
install(FILES ${debian_source}/quenlar-homolog.service DESTINATION /lib/systemd/system)
install(FILES ${debian_source}/quenlar-homolog.default DESTINATION /etc/default
        RENAME quenlar-homolog)

# The changelog of this native package, compressed as Debian wants it (no
# name, no time stamp).
configure_file(${debian_source}/changelog.in ${debian_build}/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${debian_build}/changelog
                OUTPUT_FILE ${debian_build}/changelog.gz
                RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the Debian changelog")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenlar)
set(CPACK_PACKAGE_VERSION ${QUENLAR_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUENLAR_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUENLAR_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Farmácia Popular homologation check and local homologation kit")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quenlar checks, end to end, that a pharmacy's credentials and station work
against the homologation environment of the Farmácia Popular authorisation
service: the window Quenlar and the headless quenlar-check walk the four
exchanges of one test dispensation.
.
quenlar-homolog is a local substitute for that environment, for
point-of-sale vendors, with scenario rules, a journal of calls, an admin API
and a page. This package runs it as the systemd service
quenlar-homolog.service.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.50), procps")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian_source}/postinst ${debian_source}/prerm ${debian_source}/postrm
    ${debian_source}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
