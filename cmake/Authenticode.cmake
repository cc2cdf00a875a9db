# Authenticode signatures of the Windows build's program and installer, for
# sites that run only signed software. Given a certificate and its key by the
# build's settings the build signs both; without them it leaves them
# unsigned. A release is signed with the publisher's code-signing
# certificate, its key kept outside the repository (see the README).
set(TESSIVON_SIGN_CERT "" CACHE FILEPATH
    "Code-signing certificate (PEM or DER, with its chain) for the .exe and the .msi")
set(TESSIVON_SIGN_KEY "" CACHE FILEPATH "The certificate's private key (PEM or DER)")
set(TESSIVON_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "A file holding the key's password, where it has one")
set(TESSIVON_SIGN_TIMESTAMP_URL "" CACHE STRING
    "An RFC 3161 timestamp server's URL; empty: no timestamp")

set(TESSIVON_SIGNING OFF)
if(TESSIVON_SIGN_CERT OR TESSIVON_SIGN_KEY)
  if(NOT TESSIVON_SIGN_CERT OR NOT TESSIVON_SIGN_KEY)
    message(FATAL_ERROR "TESSIVON_SIGN_CERT and TESSIVON_SIGN_KEY are given together")
  endif()
  find_program(TESSIVON_OSSLSIGNCODE osslsigncode REQUIRED)
  set(TESSIVON_SIGNING ON)
  message(STATUS "Signing the program and the installer with ${TESSIVON_SIGN_CERT}")
endif()

# The command that signs `file` in place; empty when the build does not sign.
function(tessivon_sign_command out file)
  if(NOT TESSIVON_SIGNING)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(${out}
      COMMAND ${CMAKE_COMMAND} -DFILE=${file} -DCERT=${TESSIVON_SIGN_CERT}
              -DKEY=${TESSIVON_SIGN_KEY} -DPASSWORD_FILE=${TESSIVON_SIGN_PASSWORD_FILE}
              -DTIMESTAMP_URL=${TESSIVON_SIGN_TIMESTAMP_URL}
              -DOSSLSIGNCODE=${TESSIVON_OSSLSIGNCODE}
              -P ${CMAKE_SOURCE_DIR}/cmake/SignAuthenticode.cmake
      PARENT_SCOPE)
endfunction()
