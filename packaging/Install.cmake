# What cmake --install puts where, and the Debian package that cpack -G DEB
# makes of the same files: the program, its manual page, the documentation
# directory, the systemd units, the wrapper they run and the settings file.
include(GNUInstallDirs)

set(MORVEX_MAINTAINER "Morvex maintainers <morvex-maintainers@lists.example.org>")
set(MORVEX_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/morvex)
set(MORVEX_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

# The manual page and the changelog as Debian installs them: gzip -9n, which
# stores no name or time, so the same text always gives the same bytes.
find_program(MORVEX_GZIP gzip REQUIRED)
set(MORVEX_GZIPPED
  ${CMAKE_CURRENT_SOURCE_DIR}/docs/morvex.1 morvex.1.gz
  ${MORVEX_PACKAGING_DIR}/changelog changelog.gz)
set(gzipped_outputs)
while(MORVEX_GZIPPED)
  list(POP_FRONT MORVEX_GZIPPED source output)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${output})
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9nc \"$2\" >\"$3\"" sh ${MORVEX_GZIP} ${source} ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND gzipped_outputs ${output})
endwhile()
add_custom_target(morvex_gzipped_docs ALL DEPENDS ${gzipped_outputs})

install(TARGETS morvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped by cmake --install --strip and in the package (CPACK_STRIP_FILES):
# also of the .comment and .note sections, which only name the compiler.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/morvex\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/morvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  ${MORVEX_PACKAGING_DIR}/copyright DESTINATION ${MORVEX_DOCDIR})

# The units, the wrapper and the example crontab name the paths of the prefix
# they are installed under, which is known only at install time (cmake
# --install --prefix, or /usr in the package): they are made then.
install(CODE "
  set(MORVEX_PACKAGING_DIR \"${MORVEX_PACKAGING_DIR}\")
  set(MORVEX_STAGE \"${CMAKE_CURRENT_BINARY_DIR}/install-stage\")
  set(MORVEX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(MORVEX_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
  set(MORVEX_DOCDIR \"${MORVEX_DOCDIR}\")")
install(SCRIPT ${MORVEX_PACKAGING_DIR}/InstallSystemFiles.cmake)

# cpack -G DEB: a binary package of the files above.
set(CPACK_PACKAGE_NAME morvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MORVEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort rnews batches into one bag per newsgroup")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Morvex splits Usenet news batches (rnews bags) by the initials of each\narticle's first newsgroup, appending every article byte for byte to an\noutput bag in the current directory, and erases each bag once split.\nIt reads plain, compress, gzip, bzip2 and xz batches as UUCP feeds\nsend them. A systemd service and timer, disabled until enabled, run it\nas the news user with the settings of /etc/default/morvex.")
set(CPACK_DEBIAN_PACKAGE_SECTION news)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so not found by the shared-library scan.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13, liburing2")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed under DESTDIR with the prefix /usr itself, so that the paths the
# install step writes into the units are the installed ones.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The settings file is the administrator's: an upgrade asks before it
# replaces a changed one. No maintainer scripts: the units stay disabled.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${MORVEX_PACKAGING_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
