# Run by cpack once the files are staged (on Linux, stripped) and
# before their sums: signs CPACK_VZ_SIGN_FILES (Authenticode, SHA-256) with signtool on a
# Windows host (CPACK_VZ_SIGNTOOL), else with osslsigncode.
#
# osslsigncode gets the password of the key file from the environment variable
# VEVAZERIZIR_SIGN_PASSWORD through a pipe (printenv | osslsigncode -readpass -): it is in no
# file, on no command line, in no log and in no CMake variable, so cmake --trace-expand cannot
# show it either. Without a timestamp server the signing time is SOURCE_DATE_EPOCH, so a
# signature's bytes depend on the file and the key alone.
#
# signtool reads a password from its command line only (/p): it is given there straight from
# the environment, so it is in no file and no CMake variable, but it is on signtool's command
# line while signtool runs, and cpack --trace-expand would print it. signtool signs at the
# current time: its signatures differ from build to build.
set(password VEVAZERIZIR_SIGN_PASSWORD)
if(CPACK_VZ_SIGNTOOL)
  set(unset 1)
  if(NOT "$ENV{VEVAZERIZIR_SIGN_PASSWORD}" STREQUAL "")
    set(unset 0)
  endif()
else()
  execute_process(COMMAND sh -c [[test -n "${VEVAZERIZIR_SIGN_PASSWORD-}"]] RESULT_VARIABLE unset)
endif()
if(NOT unset EQUAL 0)
  message(FATAL_ERROR "${password} is not set (or is empty): it must hold the password of "
                      "${CPACK_VZ_SIGN_PKCS12}; nothing signed, no package made")
endif()
foreach(file IN LISTS CPACK_VZ_SIGN_FILES)
  set(path ${CPACK_TEMPORARY_DIRECTORY}/${file})
  if(CPACK_VZ_SIGNTOOL)
    set(time "")
    if(CPACK_VZ_SIGN_TIMESTAMP)
      set(time /tr ${CPACK_VZ_SIGN_TIMESTAMP} /td SHA256)
    endif()
    execute_process(COMMAND ${CPACK_VZ_SIGNTOOL} sign /fd SHA256 /f ${CPACK_VZ_SIGN_PKCS12}
                            /p "$ENV{VEVAZERIZIR_SIGN_PASSWORD}" /d ${CPACK_VZ_SIGN_NAME} ${time}
                            ${path}
                    RESULTS_VARIABLE results OUTPUT_QUIET)
    set(tool signtool)
  else()
    set(time -time ${CPACK_VZ_SOURCE_DATE_EPOCH})
    if(CPACK_VZ_SIGN_TIMESTAMP)
      set(time -ts ${CPACK_VZ_SIGN_TIMESTAMP})
    endif()
    set(signed ${CPACK_TOPLEVEL_DIRECTORY}/signed)
    file(REMOVE ${signed})
    execute_process(COMMAND ${CPACK_VZ_PRINTENV} ${password}
                    COMMAND ${CPACK_VZ_OSSLSIGNCODE} sign -pkcs12 ${CPACK_VZ_SIGN_PKCS12}
                            -readpass - -h sha256 -n ${CPACK_VZ_SIGN_NAME} ${time}
                            -in ${path} -out ${signed}
                    RESULTS_VARIABLE results OUTPUT_QUIET)
    if(results STREQUAL "0;0")
      file(RENAME ${signed} ${path})
    endif()
    set(tool osslsigncode)
  endif()
  if(NOT results MATCHES "^0(;0)?$")
    message(FATAL_ERROR "${tool} could not sign ${file} with ${CPACK_VZ_SIGN_PKCS12} and "
                        "the password in ${password} (see above); no package made")
  endif()
endforeach()
message(STATUS "signed: ${CPACK_VZ_SIGN_FILES}")
