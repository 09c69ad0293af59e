# Run by cpack once the files are staged and stripped (stripping would remove a signature) and
# before their sums: signs CPACK_VZ_SIGN_FILES with osslsigncode (Authenticode, SHA-256).
# The password of the key file comes from VEVAZERIZIR_SIGN_PASSWORD, through a file in a folder
# that only its owner can enter, removed at once: it is never on a command line or in a log. Without a
# timestamp server the signing time is SOURCE_DATE_EPOCH, so a signature's bytes depend on the
# file and the key alone.
set(private ${CPACK_TOPLEVEL_DIRECTORY}/signing)
file(REMOVE_RECURSE ${private})
file(MAKE_DIRECTORY ${private})
file(CHMOD ${private} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(options -pkcs12 ${CPACK_VZ_SIGN_PKCS12} -h sha256 -n ${CPACK_VZ_SIGN_NAME})
if(DEFINED ENV{VEVAZERIZIR_SIGN_PASSWORD})
  file(TOUCH ${private}/password)
  file(CHMOD ${private}/password PERMISSIONS OWNER_READ OWNER_WRITE)
  file(WRITE ${private}/password "$ENV{VEVAZERIZIR_SIGN_PASSWORD}")
  list(APPEND options -readpass ${private}/password)
endif()
if(CPACK_VZ_SIGN_TIMESTAMP)
  list(APPEND options -ts ${CPACK_VZ_SIGN_TIMESTAMP})
else()
  list(APPEND options -time ${CPACK_VZ_SOURCE_DATE_EPOCH})
endif()
set(failed "")
foreach(file IN LISTS CPACK_VZ_SIGN_FILES)
  set(path ${CPACK_TEMPORARY_DIRECTORY}/${file})
  execute_process(COMMAND ${CPACK_VZ_OSSLSIGNCODE} sign ${options} -in ${path}
                          -out ${private}/signed RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    list(APPEND failed ${file})
    break()
  endif()
  file(RENAME ${private}/signed ${path})
  file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                 WORLD_READ WORLD_EXECUTE)
endforeach()
file(REMOVE_RECURSE ${private})
if(failed)
  message(FATAL_ERROR "osslsigncode could not sign ${failed}")
endif()
message(STATUS "signed: ${CPACK_VZ_SIGN_FILES}")
