# Runs wixl for the installer: cmake -DWIXL=... -DWXS=... -DOUTPUT=...
#   -DVERSION=... -DUPDATER_EXE=... -DLANGUAGE_FILE=... -DBANNER_FILE=...
#   -P run-wixl.cmake
# wixl looks a file up only by a path relative to its working folder (an
# absolute one is not found), so the files go in relative to this one.
foreach(variable WIXL WXS OUTPUT VERSION UPDATER_EXE LANGUAGE_FILE BANNER_FILE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run-wixl.cmake: ${variable} is not set")
  endif()
endforeach()
set(defines Version=${VERSION})
foreach(pair UpdaterExe:UPDATER_EXE LanguageFile:LANGUAGE_FILE BannerFile:BANNER_FILE)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 variable)
  file(RELATIVE_PATH relative ${CMAKE_CURRENT_BINARY_DIR} ${${variable}})
  list(APPEND defines -D ${name}=${relative})
endforeach()
execute_process(
  COMMAND ${WIXL} --arch x64 -D ${defines} -o ${OUTPUT} ${WXS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "wixl failed (${result}) making ${OUTPUT}")
endif()
