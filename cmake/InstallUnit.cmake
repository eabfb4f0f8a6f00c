# Run at install time (from cmake/Packaging.cmake): writes the systemd unit with ExecStart at
# the tool as installed by this very run, reading the service's configuration file where this
# run puts it. Expects ZV_UNIT_TEMPLATE, ZV_UNIT_CONFIG (the configuration file's source),
# ZV_UNIT_BINDIR (relative to the install prefix) and ZV_UNIT_SYSCONFDIR (as configured:
# relative to the prefix, or absolute). Written straight into place, so that two installs from
# one build folder at once (a scratch prefix, the package) never share a file.
set(ZV_UNIT_BINDIR "${CMAKE_INSTALL_PREFIX}/${ZV_UNIT_BINDIR}")

# SYSCONFDIR for this prefix as GNUInstallDirs makes it: /etc for / and /usr, /etc/opt/P for
# /opt/P, else below the prefix.
if(IS_ABSOLUTE "${ZV_UNIT_SYSCONFDIR}")
  set(_zv_etc "${ZV_UNIT_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  set(_zv_etc "/${ZV_UNIT_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/(.+)$")
  set(_zv_etc "/${ZV_UNIT_SYSCONFDIR}/opt/${CMAKE_MATCH_1}")
else()
  set(_zv_etc "${CMAKE_INSTALL_PREFIX}/${ZV_UNIT_SYSCONFDIR}")
endif()
string(REGEX REPLACE "/+$" "" _zv_etc "${_zv_etc}")
set(ZV_UNIT_CONFIG_FILE "${_zv_etc}/zvreport/zvreport.conf")
# An operator's edits survive a reinstall: a file already there is kept.
if(EXISTS "$ENV{DESTDIR}${ZV_UNIT_CONFIG_FILE}")
  message(STATUS "Keeping: $ENV{DESTDIR}${ZV_UNIT_CONFIG_FILE}")
else()
  message(STATUS "Installing: $ENV{DESTDIR}${ZV_UNIT_CONFIG_FILE}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${_zv_etc}/zvreport")
  configure_file("${ZV_UNIT_CONFIG}" "$ENV{DESTDIR}${ZV_UNIT_CONFIG_FILE}" COPYONLY)
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${ZV_UNIT_CONFIG_FILE}")

set(_zv_unit "${CMAKE_INSTALL_PREFIX}/lib/systemd/system/zvreport.service")
message(STATUS "Installing: $ENV{DESTDIR}${_zv_unit}")
configure_file("${ZV_UNIT_TEMPLATE}" "$ENV{DESTDIR}${_zv_unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_zv_unit}")
