# What a Linux installation holds beside the program and the udev rule, and
# the Debian package CPack makes of it (cpack -G DEB in the build folder).
# Configure with -DCMAKE_INSTALL_PREFIX=/usr and
# -DTESSIVON_UDEV_RULES_DIR=/usr/lib/udev/rules.d for a package.

set(TESSIVON_PACKAGE_NAME tessivon-updater)
set(TESSIVON_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)
# Debian names a package's documentation folder after the package, not after
# the CMake project.
set(TESSIVON_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${TESSIVON_PACKAGE_NAME})

install(FILES ${CMAKE_SOURCE_DIR}/data/language.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tessivon-updater)
install(FILES ${TESSIVON_PACKAGING_DIR}/tessivon-updater.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TESSIVON_PACKAGING_DIR}/tessivon-updater.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${TESSIVON_PACKAGING_DIR}/copyright DESTINATION ${TESSIVON_PACKAGE_DOCDIR})

# Scheduled runs of update --all for stations without a fleet tool: shipped
# disabled (nothing enables them on install); the service names the program
# where this build installs it.
configure_file(${TESSIVON_PACKAGING_DIR}/tessivon-updater-update.service.in
               ${CMAKE_BINARY_DIR}/packaging/tessivon-updater-update.service @ONLY)
set(TESSIVON_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH
    "Where the systemd units are installed, below the prefix")
install(FILES ${CMAKE_BINARY_DIR}/packaging/tessivon-updater-update.service
              ${TESSIVON_PACKAGING_DIR}/tessivon-updater-update.timer
        DESTINATION ${TESSIVON_SYSTEMD_UNIT_DIR})

# The changelog's newest entry must be this version: a package whose
# changelog names another one would tell its user the wrong story.
file(STRINGS ${TESSIVON_PACKAGING_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${TESSIVON_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog starts with \"${changelog_head}\", "
                      "not with an entry for version ${PROJECT_VERSION}")
endif()

find_program(TESSIVON_GZIP gzip REQUIRED)
set(packaged_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${packaged_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${CMAKE_COMMAND} -E copy ${TESSIVON_PACKAGING_DIR}/changelog
          ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMAND ${TESSIVON_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${TESSIVON_PACKAGING_DIR}/changelog
  VERBATIM)
set(packaged_files ${packaged_changelog})
install(FILES ${packaged_changelog} DESTINATION ${TESSIVON_PACKAGE_DOCDIR})

# The manual page is the program's own --help with the sections it lacks;
# made when help2man is there (Debian's package help2man), left out otherwise.
find_program(TESSIVON_HELP2MAN help2man)
if(TESSIVON_HELP2MAN)
  set(man_page ${CMAKE_BINARY_DIR}/packaging/tessivon-updater.1)
  add_custom_command(
    OUTPUT ${man_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND
      ${TESSIVON_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
      --include=${TESSIVON_PACKAGING_DIR}/tessivon-updater.h2m --output=${man_page}
      $<TARGET_FILE:tessivon-updater>
    COMMAND ${TESSIVON_GZIP} -9nf ${man_page}
    DEPENDS tessivon-updater ${TESSIVON_PACKAGING_DIR}/tessivon-updater.h2m
    VERBATIM)
  list(APPEND packaged_files ${man_page}.gz)
  install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual page")
endif()
add_custom_target(tessivon_packaged_files ALL DEPENDS ${packaged_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TESSIVON_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tessivon)
set(TESSIVON_PACKAGE_MAINTAINER "Tessivon Updater Maintainers <maintainers@tessivon.example>"
    CACHE STRING "The Debian package's maintainer")
set(CPACK_PACKAGE_CONTACT ${TESSIVON_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for USB card printers")
set(CPACK_PACKAGE_DESCRIPTION
    "The printer-management program starts the updater after leaving a hand-off
file in /var/lib/Tessivon Updater. The updater finds the named card printer
on USB, reads its firmware version, shows one dialog (Update / Exit), streams
the firmware to the printer, checks the printer's checksum before sending the
upgrade command and leaves a one-line result file.

Commands for administrators and scripts list the attached printers, update
one without the dialog and show the update history. The udev rule lets the
user at the seat open the printers; members of the group tessivon may use the
data folder.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts create the group of the data folder; libcups,
# libgcrypt, libsystemd (the journal) and libpcap (captures read) are loaded
# at run time, so the library scan does not see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcups2, libgcrypt20, libsystemd0, libpcap0.8")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TESSIVON_PACKAGING_DIR}/postinst
                                       ${TESSIVON_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
