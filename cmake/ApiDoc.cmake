# The API reference: `doc` runs Doxygen over the public headers into BUILD/doc/api/html, failing
# on any warning (an undocumented public class, function or field included). Not part of the
# default build; the install puts the pages into the development package's documentation
# folder when they have been built.
find_program(ZV_DOXYGEN doxygen)
configure_file(${CMAKE_SOURCE_DIR}/cmake/Doxyfile.in ${CMAKE_BINARY_DIR}/doc/Doxyfile @ONLY)
if(ZV_DOXYGEN)
  add_custom_target(doc
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/doc/api
    COMMAND ${ZV_DOXYGEN} ${CMAKE_BINARY_DIR}/doc/Doxyfile
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/doc
    COMMENT "API reference of include/zvreport (Doxygen)" VERBATIM)
else()
  add_custom_target(doc
    COMMAND ${CMAKE_COMMAND} -E echo "doxygen is not installed (Debian package doxygen)"
    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
install(DIRECTORY ${CMAKE_BINARY_DIR}/doc/api/html/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzvreport-dev/html COMPONENT dev OPTIONAL)
