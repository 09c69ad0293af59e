# Run by cpack once the files are staged and stripped (stripping would remove a signature) and
# before their sums: signs CPACK_VZ_SIGN_FILES with osslsigncode (Authenticode, SHA-256).
# The password of the key file goes from the environment variable VEVAZERIZIR_SIGN_PASSWORD
# to osslsigncode through a pipe (printenv | osslsigncode -readpass -): it is in no file, on
# no command line, in no log and in no CMake variable, so cmake --trace-expand cannot show it
# either. Without a timestamp server the signing time is SOURCE_DATE_EPOCH, so a signature's
# bytes depend on the file and the key alone.
set(password VEVAZERIZIR_SIGN_PASSWORD)
execute_process(COMMAND sh -c [[test -n "${VEVAZERIZIR_SIGN_PASSWORD-}"]] RESULT_VARIABLE unset)
if(NOT unset EQUAL 0)
  message(FATAL_ERROR "${password} is not set (or is empty): it must hold the password of "
                      "${CPACK_VZ_SIGN_PKCS12}; nothing signed, no package made")
endif()
set(options -pkcs12 ${CPACK_VZ_SIGN_PKCS12} -readpass - -h sha256 -n ${CPACK_VZ_SIGN_NAME})
if(CPACK_VZ_SIGN_TIMESTAMP)
  list(APPEND options -ts ${CPACK_VZ_SIGN_TIMESTAMP})
else()
  list(APPEND options -time ${CPACK_VZ_SOURCE_DATE_EPOCH})
endif()
set(signed ${CPACK_TOPLEVEL_DIRECTORY}/signed)
foreach(file IN LISTS CPACK_VZ_SIGN_FILES)
  set(path ${CPACK_TEMPORARY_DIRECTORY}/${file})
  file(REMOVE ${signed})
  execute_process(COMMAND ${CPACK_VZ_PRINTENV} ${password}
                  COMMAND ${CPACK_VZ_OSSLSIGNCODE} sign ${options} -in ${path} -out ${signed}
                  RESULTS_VARIABLE results OUTPUT_QUIET)
  if(NOT results STREQUAL "0;0")
    message(FATAL_ERROR "osslsigncode could not sign ${file} with ${CPACK_VZ_SIGN_PKCS12} and "
                        "the password in ${password} (see above); no package made")
  endif()
  file(RENAME ${signed} ${path})
  file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                 WORLD_READ WORLD_EXECUTE)
endforeach()
message(STATUS "signed: ${CPACK_VZ_SIGN_FILES}")
