# Installation into a system prefix, and the Debian package made from it with CPack:
#
#   <prefix>/lib/tavelo-studio/    Tavelo-Studio, tavelo-board, tavelo-flash (the programs find each
#                                  other and the CA bundle beside themselves), cacert.pem -> share
#   <prefix>/bin/                  tavelo-studio, tavelo-board, tavelo-flash: links into lib/
#   <prefix>/share/tavelo-studio/  cacert.pem
#   <prefix>/share/applications/   tavelo-studio.desktop
#   <prefix>/share/icons/hicolor/scalable/apps/  tavelo-studio.svg
#
# scripts/package_deb.sh configures with -DTAVELO_SYSTEM_PACKAGE=ON -DCMAKE_INSTALL_PREFIX=/usr and runs
# cpack -G DEB.
include(GNUInstallDirs)

set(TAVELO_LIB_DIR "${CMAKE_INSTALL_LIBDIR}/tavelo-studio")
set(TAVELO_SHARE_DIR "${CMAKE_INSTALL_DATADIR}/tavelo-studio")
# Debian's multiarch libdir (lib/x86_64-linux-gnu) is for libraries; private programs go to lib/.
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")
  set(TAVELO_LIB_DIR "lib/tavelo-studio")
endif()

install(PROGRAMS $<TARGET_FILE:tavelo-studio> DESTINATION ${TAVELO_LIB_DIR} RENAME Tavelo-Studio)
install(TARGETS tavelo-board tavelo-flash RUNTIME DESTINATION ${TAVELO_LIB_DIR})
if(EXISTS ${PROJECT_BINARY_DIR}/cacert.pem)
  install(FILES ${PROJECT_BINARY_DIR}/cacert.pem DESTINATION ${TAVELO_SHARE_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/scripts/package/tavelo-studio.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/package/tavelo-studio.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Relative links, so the staged tree CPack packs points inside itself.
set(TAVELO_LINKS
    "${CMAKE_INSTALL_BINDIR}/tavelo-studio|../${TAVELO_LIB_DIR}/Tavelo-Studio"
    "${CMAKE_INSTALL_BINDIR}/tavelo-board|../${TAVELO_LIB_DIR}/tavelo-board"
    "${CMAKE_INSTALL_BINDIR}/tavelo-flash|../${TAVELO_LIB_DIR}/tavelo-flash"
    "${TAVELO_LIB_DIR}/cacert.pem|../../${TAVELO_SHARE_DIR}/cacert.pem")
foreach(link IN LISTS TAVELO_LINKS)
  string(REPLACE "|" ";" parts "${link}")
  list(GET parts 0 where)
  list(GET parts 1 target)
  get_filename_component(folder "${where}" DIRECTORY)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}\")
    file(CREATE_LINK \"${target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${where}\" SYMBOLIC)")
endforeach()

set(CPACK_PACKAGE_NAME "tavelo-studio")
set(CPACK_PACKAGE_VERSION "${TAVELO_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tavelo")
set(CPACK_PACKAGE_CONTACT "Tavelo <support@tavelo.ru>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MicroPython IDE for learners programming ESP32 boards")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavelo Studio talks to an ESP32 board's MicroPython REPL, edits, runs and keeps programs on the \
board, manages its files, charts what it prints, installs packages, flashes MicroPython with its \
own flasher (no other tool needed) and keeps files in the education portal's cloud.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # tavelo-studio_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tavelo.ru")
# The libraries' packages (Qt 6, QtKeychain, libarchive, zlib) come from dpkg-shlibdeps with their
# versions; these are what the programs need beyond what they link: Qt's platform plugins, the emoji
# font of the file lists, Qt's own translations, the system's CA certificates.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-color-emoji, qt6-translations-l10n, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
include(CPack)
