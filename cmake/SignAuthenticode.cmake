# Signs one Windows file (a .exe or an .msi) in place with Authenticode,
# through osslsigncode, as a step of the build:
#   cmake -DFILE=... -DCERT=... -DKEY=... [-DPASSWORD_FILE=...]
#         [-DTIMESTAMP_URL=...] -DOSSLSIGNCODE=... -P SignAuthenticode.cmake
# The certificate and key come from the build's settings, never from the
# repository; the password, where the key has one, from a file.
foreach(required FILE CERT KEY OSSLSIGNCODE)
  if(NOT ${required})
    message(FATAL_ERROR "SignAuthenticode.cmake: ${required} not given")
  endif()
endforeach()
set(arguments sign -certs ${CERT} -key ${KEY} -h sha256 -n "Tessivon Updater")
if(PASSWORD_FILE)
  list(APPEND arguments -readpass ${PASSWORD_FILE})
endif()
if(TIMESTAMP_URL)
  # RFC 3161: the signature stays valid after the certificate expires.
  list(APPEND arguments -ts ${TIMESTAMP_URL})
endif()
set(signed ${FILE}.signed)
file(REMOVE ${signed})
execute_process(COMMAND ${OSSLSIGNCODE} ${arguments} -in ${FILE} -out ${signed}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  file(REMOVE ${signed})
  message(FATAL_ERROR "signing ${FILE} failed:\n${output}")
endif()
file(RENAME ${signed} ${FILE})
