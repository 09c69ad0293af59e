# Run by cpack once the files are staged and before the bill of materials and the sums: signs
# CPACK_VZ_SIGN_FILES (Authenticode, SHA-256) with the key that packaging/CMakeLists.txt was
# configured with (CPACK_VZ_SIGN_KEY_KIND):
#   pkcs12  a .p12/.pfx file, whose password is in VEVAZERIZIR_SIGN_PASSWORD
#   pkcs11  a key in a token, through its PKCS#11 module (osslsigncode with OpenSSL's PKCS#11
#           engine), with the certificate from a file; the token's PIN, if it asks for one
#           this way, is in VEVAZERIZIR_SIGN_PASSWORD
#   store   a certificate in the Windows certificate store, by its SHA-1 thumbprint (signtool
#           /sha1); its key stays wherever its provider keeps it
#   csp     a key in a CSP or KSP, a hardware or a cloud provider's, by its container (signtool
#           /csp /kc), with the certificate from a file
# Every signature carries an RFC 3161 time stamp from CPACK_VZ_SIGN_TIMESTAMP, unless that says
# "none": then the step warns loudly, and the signature ends with its certificate.
#
# osslsigncode gets the password from the environment through a pipe (printenv | osslsigncode
# -readpass -): it is in no file, on no command line, in no log and in no CMake variable, so
# cmake --trace-expand cannot show it either. Without a time stamp its signing time is
# SOURCE_DATE_EPOCH, so a signature's bytes depend on the file and the key alone.
#
# signtool reads a key file's password from its command line only (/p): it is given there
# straight from the environment, so it is in no file and no CMake variable, but it is on
# signtool's command line while signtool runs, and cpack --trace-expand would print it. The
# store and the providers ask for what they need themselves. signtool signs at the current time:
# its signatures differ from build to build.
set(password VEVAZERIZIR_SIGN_PASSWORD)
if(CPACK_VZ_SIGNTOOL)
  set(unset 1)
  if(NOT "$ENV{VEVAZERIZIR_SIGN_PASSWORD}" STREQUAL "")
    set(unset 0)
  endif()
else()
  execute_process(COMMAND sh -c [[test -n "${VEVAZERIZIR_SIGN_PASSWORD-}"]] RESULT_VARIABLE unset)
endif()
if(CPACK_VZ_SIGN_KEY_KIND STREQUAL "pkcs12" AND NOT unset EQUAL 0)
  message(FATAL_ERROR "${password} is not set (or is empty): it must hold the password of "
                      "${CPACK_VZ_SIGN_KEY}; nothing signed, no package made")
endif()
if(CPACK_VZ_SIGN_TIMESTAMP STREQUAL "none")
  message(WARNING "\n*** SIGNING WITHOUT A TIME STAMP ***\n"
                  "VEVAZERIZIR_SIGN_TIMESTAMP is none: the signatures of ${CPACK_VZ_SIGN_FILES} "
                  "carry no RFC 3161 time stamp and become invalid when the certificate expires "
                  "or is revoked. Do not publish them as a release.\n")
endif()

foreach(file IN LISTS CPACK_VZ_SIGN_FILES)
  set(path ${CPACK_TEMPORARY_DIRECTORY}/${file})
  if(CPACK_VZ_SIGNTOOL)
    # The key goes as one argument whatever it holds (a list would split it at semicolons).
    set(before /f)
    set(after /p "$ENV{VEVAZERIZIR_SIGN_PASSWORD}")
    if(CPACK_VZ_SIGN_KEY_KIND STREQUAL "store")
      set(before /sha1)
      set(after "")
    elseif(CPACK_VZ_SIGN_KEY_KIND STREQUAL "csp")
      set(before /f ${CPACK_VZ_SIGN_CERT} /csp ${CPACK_VZ_SIGN_CSP} /kc)
      set(after "")
    endif()
    set(time /tr ${CPACK_VZ_SIGN_TIMESTAMP} /td SHA256)
    if(CPACK_VZ_SIGN_TIMESTAMP STREQUAL "none")
      set(time "")
    endif()
    execute_process(COMMAND ${CPACK_VZ_SIGNTOOL} sign /fd SHA256 ${before} "${CPACK_VZ_SIGN_KEY}"
                            ${after} /d ${CPACK_VZ_SIGN_NAME} ${time} ${path}
                    RESULTS_VARIABLE results OUTPUT_QUIET)
    set(tool signtool)
  else()
    set(before -pkcs12)
    if(CPACK_VZ_SIGN_KEY_KIND STREQUAL "pkcs11")
      set(before -pkcs11engine ${CPACK_VZ_SIGN_PKCS11_ENGINE} -pkcs11module
                 ${CPACK_VZ_SIGN_PKCS11_MODULE} -certs ${CPACK_VZ_SIGN_CERT} -key)
    endif()
    # A token given no PIN here asks for none, or asks for it itself (a pin pad, a terminal).
    set(pass COMMAND ${CPACK_VZ_PRINTENV} ${password})
    set(readpass -readpass -)
    if(NOT unset EQUAL 0)
      set(pass "")
      set(readpass "")
    endif()
    set(time -ts ${CPACK_VZ_SIGN_TIMESTAMP})
    if(CPACK_VZ_SIGN_TIMESTAMP STREQUAL "none")
      set(time -time ${CPACK_VZ_SOURCE_DATE_EPOCH})
    endif()
    set(signed ${CPACK_TOPLEVEL_DIRECTORY}/signed)
    file(REMOVE ${signed})
    execute_process(${pass}
                    COMMAND ${CPACK_VZ_OSSLSIGNCODE} sign ${before} "${CPACK_VZ_SIGN_KEY}"
                            ${readpass} -h sha256
                            -n ${CPACK_VZ_SIGN_NAME} ${time} -in ${path} -out ${signed}
                    RESULTS_VARIABLE results OUTPUT_QUIET)
    if(results MATCHES "^0(;0)?$")
      file(RENAME ${signed} ${path})
    endif()
    set(tool osslsigncode)
  endif()
  if(NOT results MATCHES "^0(;0)?$")
    message(FATAL_ERROR "${tool} could not sign ${file} with ${CPACK_VZ_SIGN_KEY} (see above; "
                        "the password or PIN is read from ${password}); no package made")
  endif()
endforeach()
if(CPACK_VZ_SIGN_TIMESTAMP STREQUAL "none")
  message(STATUS "signed WITHOUT a time stamp: ${CPACK_VZ_SIGN_FILES}")
else()
  message(STATUS "signed and time-stamped by ${CPACK_VZ_SIGN_TIMESTAMP}: ${CPACK_VZ_SIGN_FILES}")
endif()
