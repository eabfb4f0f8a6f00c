# Run by the build once the tool links (tools/zvreport/CMakeLists.txt): writes zvreport(1) and
# the bash completion from the tool's own command line, so that neither can drift from it.
# Expects TOOL (the tool), DATE (the release's date for the man page), COMPLETION (the
# completion's fixed part) and OUT (the folder written). The tool's settings and log go to a
# folder of the build's own meanwhile, not the home of whoever builds.
set(ENV{XDG_CONFIG_HOME} "${OUT}/xdg")
set(ENV{XDG_STATE_HOME} "${OUT}/xdg")
execute_process(COMMAND "${TOOL}" help --man "${DATE}" OUTPUT_FILE "${OUT}/zvreport.1"
  RESULT_VARIABLE manResult)
execute_process(COMMAND "${TOOL}" help --completion OUTPUT_VARIABLE table
  RESULT_VARIABLE tableResult)
if(NOT manResult EQUAL 0 OR NOT tableResult EQUAL 0)
  message(FATAL_ERROR "${TOOL} help --man/--completion failed (${manResult}, ${tableResult})")
endif()
execute_process(COMMAND gzip -9n -c "${OUT}/zvreport.1" OUTPUT_FILE "${OUT}/zvreport.1.gz"
  COMMAND_ERROR_IS_FATAL ANY)
file(READ "${COMPLETION}" body)
file(WRITE "${OUT}/completion/zvreport" "${table}\n${body}")
