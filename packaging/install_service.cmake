# Installs the vault service's unit, configuration and system user, run by `cmake --install`
# and by CPack. The paths are decided here, at install time, so that the unit names the
# program where this install puts it: /usr/bin/vaultd and /etc/vaultd in the package, the
# same under /usr/local (/usr/local/etc) for a local install.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/etc")
endif()
set(VAULTD_BIN "${prefix}/${TARVIK_INSTALL_BINDIR}/vaultd")
set(VAULTD_CONF_DIR "${sysconfdir}/vaultd")
set(VAULTD_CONF "${VAULTD_CONF_DIR}/vaultd.conf")

set(staging "${TARVIK_PACKAGING_BINARY_DIR}/service-install")
configure_file("${TARVIK_PACKAGING_SOURCE_DIR}/vaultd.service.in" "${staging}/vaultd.service" @ONLY)
configure_file("${TARVIK_PACKAGING_SOURCE_DIR}/vaultd.conf.in" "${staging}/vaultd.conf" @ONLY)
configure_file("${TARVIK_PACKAGING_SOURCE_DIR}/vaultd.sysusers" "${staging}/sysusers/vaultd.conf"
               COPYONLY)

file(INSTALL "${staging}/vaultd.service" DESTINATION "${prefix}/lib/systemd/system"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${staging}/sysusers/vaultd.conf" DESTINATION "${prefix}/lib/sysusers.d"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${staging}/vaultd.conf" DESTINATION "${VAULTD_CONF_DIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
