# Run at install time (from cmake/Packaging.cmake): writes the systemd unit with ExecStart at
# the tool as installed by this very run. Expects ZV_UNIT_TEMPLATE and ZV_UNIT_BINDIR (relative
# to the install prefix). Written straight into place, so that two installs from one build
# folder at once (a scratch prefix, the package) never share a file.
set(ZV_UNIT_BINDIR "${CMAKE_INSTALL_PREFIX}/${ZV_UNIT_BINDIR}")
set(_zv_unit "${CMAKE_INSTALL_PREFIX}/lib/systemd/system/zvreport.service")
message(STATUS "Installing: $ENV{DESTDIR}${_zv_unit}")
configure_file("${ZV_UNIT_TEMPLATE}" "$ENV{DESTDIR}${_zv_unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_zv_unit}")
