# The systemd unit for `zvreport serve`, its configuration file and the Debian package (CPack).
#
# The unit's ExecStart names the tool and the configuration file where this installation puts
# them, so both are placed at install time from the prefix then in force: `cmake --install
# --prefix DIR` gives DIR/bin/zvreport and DIR/etc/zvreport/zvreport.conf, the package
# /usr/bin/zvreport and /etc/zvreport/zvreport.conf. CPack installs through DESTDIR for that
# reason, keeping CMAKE_INSTALL_PREFIX the real prefix.
install(CODE "
  set(ZV_UNIT_TEMPLATE \"${CMAKE_SOURCE_DIR}/dist/systemd/zvreport.service.in\")
  set(ZV_UNIT_CONFIG \"${CMAKE_SOURCE_DIR}/dist/zvreport.conf\")
  set(ZV_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ZV_UNIT_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallUnit.cmake\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zvreport)
set(CPACK_PACKAGE_VENDOR zvreport)
set(CPACK_PACKAGE_CONTACT "zvreport developers <dev@zvreport.local>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Event-history library, report browser and station tool for monitoring hosts")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The configuration file is a conffile: an upgrade keeps the operator's edits (dpkg asks when
# both changed) and a removal without --purge leaves it. Its path for the package's prefix is
# what the install code above computes from the same GNUInstallDirs rule.
file(WRITE "${CMAKE_BINARY_DIR}/deb-control/conffiles"
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/zvreport/zvreport.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/deb-control/conffiles")
include(CPack)
