# Runs PROGRAM in a fresh WORKDIR (holding a copy of SAMPLE when given) and
# compares what it prints with the file EXPECTED, byte for byte.
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
if(SAMPLE)
  file(COPY "${SAMPLE}" DESTINATION "${WORKDIR}")
endif()
execute_process(COMMAND "${PROGRAM}" WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${status}\n${out}${err}")
endif()
file(READ "${EXPECTED}" expected)
if(NOT "${out}" STREQUAL "${expected}")
  message(FATAL_ERROR "${PROGRAM} printed\n${out}\ninstead of\n${expected}")
endif()
# A file the program writes, compared too when given.
if(EXPECTED_FILE)
  file(SHA256 "${WORKDIR}/${EXPECTED_FILE}" written)
  file(SHA256 "${EXPECTED_FILE_BYTES}" wanted)
  if(NOT written STREQUAL wanted)
    message(FATAL_ERROR "${WORKDIR}/${EXPECTED_FILE} differs from ${EXPECTED_FILE_BYTES}")
  endif()
endif()
