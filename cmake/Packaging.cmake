# The systemd unit for `zvreport serve`, its configuration file and the Debian packages
# (CPack, one package per install component):
#   lib     libzvreport1      the shared library (soname libzvreport.so.1)
#   dev     libzvreport-dev   headers, CMake package, pkg-config file, the API reference
#   tool    zvreport          the headless tool, zvreport(1), bash completion, the unit and
#                             the conffile; no Qt
#   browser zvreport-browser  the Qt report browser and setup dialog: the library's dialog
#                             plugin and the program zvreport browse/setup/demo run
# Each carries /usr/share/doc/<package>/copyright (DEP-5) and changelog.gz from dist/debian/;
# the maintainer scripts are there too (doc/packages.md says what they do).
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
" COMPONENT tool)

set(ZV_DEB ${CMAKE_SOURCE_DIR}/dist/debian)
set(ZV_DEB_OUT ${CMAKE_BINARY_DIR}/deb-control)
file(MAKE_DIRECTORY ${ZV_DEB_OUT})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZV_DEB}/changelog)
execute_process(COMMAND gzip -9n -c ${ZV_DEB}/changelog OUTPUT_FILE ${ZV_DEB_OUT}/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)

set(ZV_PACKAGES lib:libzvreport1 dev:libzvreport-dev tool:zvreport browser:zvreport-browser)
foreach(entry IN LISTS ZV_PACKAGES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES ${ZV_DEB}/copyright ${ZV_DEB_OUT}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tool)
if(TARGET zvreport_ui)
  list(APPEND CPACK_COMPONENTS_ALL browser)
endif()
set(CPACK_PACKAGE_NAME zvreport)
set(CPACK_PACKAGE_VENDOR zvreport)
set(CPACK_PACKAGE_CONTACT "zvreport developers <dev@zvreport.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zvreport)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(ZV_SAME "${PROJECT_VERSION}")

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_LIB_PACKAGE_SUGGESTS zvreport-browser)
set(CPACK_COMPONENT_LIB_DESCRIPTION "event-history library for monitoring hosts
A monitoring host links libzvreport to record its sensors, filters, events and
pictures into an archive on local disk, to serve that archive to other stations
over TCP and to read theirs. The report browser and setup dialog the library
opens for its host are in zvreport-browser; without it the library loads no
graphical toolkit.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libzvreport1 (= ${ZV_SAME})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "event-history library for monitoring hosts (development files)
The headers of libzvreport, its CMake package (find_package(ZvReport)), its
pkg-config file and its API reference, for building a monitoring host that
records into and reads from a zvreport archive.")

set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS zvreport-browser)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "event-history station tool and service
zvreport serves a monitoring station's archive to other stations, relays the
remote sites it reads, offers a read-only web viewer and reads, searches,
exports and prunes the history from the command line. The package carries a
sandboxed systemd unit, zvreport.service, that is not enabled on install, and
its configuration file /etc/zvreport/zvreport.conf. It needs no graphical
toolkit; zvreport-browser adds the windowed browse and setup commands.")

set(CPACK_DEBIAN_BROWSER_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_BROWSER_PACKAGE_RECOMMENDS "zvreport (= ${ZV_SAME})")
set(CPACK_DEBIAN_BROWSER_PACKAGE_ENHANCES "zvreport, libzvreport1")
# The plugin shares objects with the library it is loaded into: the same version only.
set(CPACK_DEBIAN_BROWSER_PACKAGE_BREAKS
    "libzvreport1 (<< ${ZV_SAME}), libzvreport1 (>> ${ZV_SAME}), zvreport (<< ${ZV_SAME}), zvreport (>> ${ZV_SAME})")
set(CPACK_COMPONENT_BROWSER_DESCRIPTION "event-history report browser and setup dialog (Qt)
The report browser shows the sites, dates and sessions of a zvreport archive
with their events, sensors, filters and pictures; the setup dialog edits the
remote sites a station reads. This package holds the program behind
zvreport browse, zvreport setup and the window of zvreport demo, and the
dialog plugin libzvreport loads when its host opens the browser.")

# Control files: the conffile, the tool's maintainer scripts and the library's ldconfig
# trigger. The conffile's path for the package's prefix is what InstallUnit.cmake computes
# from the same GNUInstallDirs rule.
file(WRITE "${ZV_DEB_OUT}/tool/conffiles" "${CMAKE_INSTALL_FULL_SYSCONFDIR}/zvreport/zvreport.conf\n")
foreach(script postinst prerm postrm)
  configure_file(${ZV_DEB}/zvreport.${script} ${ZV_DEB_OUT}/tool/${script} COPYONLY)
endforeach()
configure_file(${ZV_DEB}/libzvreport1.triggers ${ZV_DEB_OUT}/lib/triggers COPYONLY)
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA ${ZV_DEB_OUT}/tool/conffiles ${ZV_DEB_OUT}/tool/postinst
  ${ZV_DEB_OUT}/tool/prerm ${ZV_DEB_OUT}/tool/postrm)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${ZV_DEB_OUT}/lib/triggers)
include(CPack)
