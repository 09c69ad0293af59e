# Runs Sign.cmake as a Windows host's package step runs it, with a stand-in for signtool (a
# CMake script that notes its arguments and marks the file it was given), and checks what
# signtool would get for each kind of key (a .pfx file, a certificate of the store, a key in a
# provider's container): its options and one file per call, a password as one argument however
# odd its characters, the time stamp options, or a loud warning when there is no server; and
# that an unset or empty password for a key file or a failing signtool stops the step with its
# cause named.
#   cmake -DSIGN=<Sign.cmake> -DOUT=<folder> -P CheckSigntool.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/stage)
set(standin ${OUT}/signtool.cmake)
file(WRITE ${standin} [=[
math(EXPR last "${CMAKE_ARGC} - 1")
set(line "")
foreach(i RANGE 3 ${last})
  string(APPEND line "[${CMAKE_ARGV${i}}]")
endforeach()
file(APPEND ${CMAKE_CURRENT_LIST_DIR}/calls.txt "${line}\n")
file(APPEND ${CMAKE_ARGV${last}} " signed")
if(DEFINED ENV{STANDIN_FAILS})
  message(FATAL_ERROR "SignTool Error: stand-in fails")
endif()
]=])

set(failed FALSE)
# Signs the two staged files with the key `kind` and `key` and the environment ARGN; `rc` and
# `output` are the step's.
function(vz_sign)
  file(WRITE ${OUT}/stage/VEVAZErizir.dsm "module")
  file(WRITE ${OUT}/stage/dsmhost.exe "host")
  file(REMOVE ${OUT}/calls.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN}
                          ${CMAKE_COMMAND} "-DCPACK_VZ_SIGNTOOL=${CMAKE_COMMAND};-P;${standin}"
                          -DCPACK_VZ_SIGN_KEY_KIND=${kind} "-DCPACK_VZ_SIGN_KEY=${key}"
                          -DCPACK_VZ_SIGN_CERT=C:/keys/sign.cer "-DCPACK_VZ_SIGN_CSP=Vendor KSP"
                          "-DCPACK_VZ_SIGN_NAME=VE VAZ Erizir"
                          "-DCPACK_VZ_SIGN_FILES=VEVAZErizir.dsm;dsmhost.exe"
                          -DCPACK_VZ_SIGN_TIMESTAMP=${timestamp}
                          -DCPACK_TEMPORARY_DIRECTORY=${OUT}/stage
                          -DCPACK_TOPLEVEL_DIRECTORY=${OUT} -P ${SIGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(rc ${rc} PARENT_SCOPE)
  set(output "${out}" PARENT_SCOPE)
endfunction()
macro(vz_fail)
  message(SEND_ERROR ${ARGN})
  set(failed TRUE)
endmacro()

# A password with spaces, quotes and the characters that Windows' command shells act on.
set(password [[a b&c"d|e<f>g^h%PATH%!i!]])
set(thumbprint 0123456789abcdef0123456789abcdef01234567)
set(pfx "pkcs12;C:/keys/sign.pfx;[/f][C:/keys/sign.pfx][/p][${password}]")
set(store "store;${thumbprint};[/sha1][${thumbprint}]")
set(csp "csp;release key;[/f][C:/keys/sign.cer][/csp][Vendor KSP][/kc][release key]")
foreach(row "${pfx};http://timestamp.example.com" "${pfx};none"
            "${store};http://timestamp.example.com" "${csp};http://timestamp.example.com")
  list(GET row 0 kind)
  list(GET row 1 key)
  list(GET row 2 options)
  list(GET row 3 timestamp)
  set(case "${kind}, time stamp ${timestamp}")
  vz_sign(VEVAZERIZIR_SIGN_PASSWORD=${password})
  set(time "[/tr][${timestamp}][/td][SHA256]")
  if(timestamp STREQUAL "none")
    set(time "")
  endif()
  set(options "[sign][/fd][SHA256]${options}[/d][VE VAZ Erizir]")
  set(expected "${options}${time}[${OUT}/stage/VEVAZErizir.dsm]\n")
  string(APPEND expected "${options}${time}[${OUT}/stage/dsmhost.exe]\n")
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(NOT rc EQUAL 0)
    vz_fail("${case}: the step failed:\n${output}")
  elseif(NOT EXISTS ${OUT}/calls.txt)
    vz_fail("${case}: signtool did not run")
  else()
    file(READ ${OUT}/calls.txt calls)
    file(READ ${OUT}/stage/VEVAZErizir.dsm module)
    if(NOT calls STREQUAL expected)
      vz_fail("${case}: signtool got\n${calls}instead of\n${expected}")
    elseif(NOT module STREQUAL "module signed")
      vz_fail("${case}: the staged module is not the one signed")
    elseif(timestamp STREQUAL "none" AND NOT flat MATCHES "SIGNING WITHOUT A TIME STAMP")
      vz_fail("${case}: no loud warning of the missing time stamp in:\n${output}")
    elseif(NOT timestamp STREQUAL "none" AND flat MATCHES "WITHOUT")
      vz_fail("${case}: a warning of a missing time stamp in:\n${output}")
    endif()
  endif()
endforeach()

set(kind pkcs12)
set(key C:/keys/sign.pfx)
set(timestamp http://timestamp.example.com)
foreach(case unset empty fails)
  set(expect "VEVAZERIZIR_SIGN_PASSWORD is not set")
  if(case STREQUAL "unset")
    vz_sign(--unset=VEVAZERIZIR_SIGN_PASSWORD)
  elseif(case STREQUAL "empty")
    vz_sign(VEVAZERIZIR_SIGN_PASSWORD=)
  else()
    vz_sign(VEVAZERIZIR_SIGN_PASSWORD=right STANDIN_FAILS=1)
    set(expect "signtool could not sign VEVAZErizir.dsm")
  endif()
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(rc EQUAL 0)
    vz_fail("${case} password: the step did not fail")
  elseif(NOT output MATCHES "${expect}")
    vz_fail("${case} password: no \"${expect}\" in:\n${output}")
  elseif(NOT case STREQUAL "fails" AND EXISTS ${OUT}/calls.txt)
    vz_fail("${case} password: signtool ran")
  endif()
endforeach()
if(NOT failed)
  message(STATUS "signtool gets its options, a time stamp and the password whole, for each kind "
                 "of key; no password for a key file, no signing")
endif()
