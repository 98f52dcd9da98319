# Runs the Pascal host against the simulator and checks how it ended:
#   HOST, LIBRARY, SIMULATOR, MODE   what to run (LIBRARY may be empty: the host is given an
#                                    empty path)
#   LIBRARY_PATH                     (optional) the loader's LD_LIBRARY_PATH
#   EXPECTED_STATUS                  its exit status
#   EXPECTED_OUTPUT                  (optional) a file its standard output must equal
#   ERROR_REGEX                      (optional) what its standard error stream must match
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
    LD_PRELOAD=${SIMULATOR} TIXOR_SIM_DATA=0x4C TIXOR_SIM_CH0=683 TIXOR_SIM_CH1=341
    LD_LIBRARY_PATH=${LIBRARY_PATH}
    ${HOST} "${LIBRARY}" ${MODE}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)

set(failed FALSE)
if(NOT status STREQUAL EXPECTED_STATUS)
  message(SEND_ERROR "exit status ${status}, expected ${EXPECTED_STATUS}")
  set(failed TRUE)
endif()
if(EXPECTED_OUTPUT)
  file(READ ${EXPECTED_OUTPUT} expected)
  if(NOT output STREQUAL expected)
    get_filename_component(name ${EXPECTED_OUTPUT} NAME)
    set(actual ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual)
    file(WRITE ${actual} "${output}")
    execute_process(COMMAND diff -u ${EXPECTED_OUTPUT} ${actual} OUTPUT_VARIABLE difference)
    message(SEND_ERROR "standard output differs from ${EXPECTED_OUTPUT} (actual: ${actual}):\n${difference}")
    set(failed TRUE)
  endif()
endif()
if(ERROR_REGEX AND NOT errors MATCHES "${ERROR_REGEX}")
  message(SEND_ERROR "standard error does not match \"${ERROR_REGEX}\"")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "standard output:\n${output}\nstandard error:\n${errors}")
endif()
