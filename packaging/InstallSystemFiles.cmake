# Runs at install time (see Install.cmake): makes the systemd units, the
# wrapper they run and the example crontab for the prefix installed under,
# and installs them with the settings file. Under /usr the settings file is
# /etc/default/morvex; under any other prefix, PREFIX/etc/default/morvex.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(etc /etc)
else()
  set(etc "${prefix}/etc")
endif()
set(MORVEX_PROGRAM "${prefix}/${MORVEX_BINDIR}/morvex")
set(MORVEX_RUN "${prefix}/${MORVEX_LIBEXECDIR}/morvex/morvex-run")
set(MORVEX_SETTINGS "${etc}/default/morvex")
set(MORVEX_DOCS "${prefix}/${MORVEX_DOCDIR}")
foreach(f morvex.service morvex-run crontab)
  configure_file("${MORVEX_PACKAGING_DIR}/${f}.in" "${MORVEX_STAGE}/${f}" @ONLY)
endforeach()
file(INSTALL "${MORVEX_STAGE}/morvex.service" "${MORVEX_PACKAGING_DIR}/morvex.timer"
  DESTINATION "${prefix}/lib/systemd/system")
file(INSTALL "${MORVEX_STAGE}/morvex-run" DESTINATION "${prefix}/${MORVEX_LIBEXECDIR}/morvex"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
file(INSTALL "${MORVEX_STAGE}/crontab" DESTINATION "${prefix}/${MORVEX_DOCDIR}/examples")
file(INSTALL "${MORVEX_PACKAGING_DIR}/default" DESTINATION "${etc}/default"
  RENAME morvex)
