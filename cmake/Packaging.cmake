# The systemd unit for `zvreport serve` and the Debian package (CPack).
#
# The unit's ExecStart names the tool where this installation puts it, so the unit is made at
# install time from the prefix then in force: `cmake --install --prefix DIR` gives
# DIR/bin/zvreport, the package /usr/bin/zvreport. CPack installs through DESTDIR for that
# reason, keeping CMAKE_INSTALL_PREFIX the real prefix.
install(CODE "
  set(ZV_UNIT_TEMPLATE \"${CMAKE_SOURCE_DIR}/dist/systemd/zvreport.service.in\")
  set(ZV_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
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
include(CPack)
