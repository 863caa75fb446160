# What "cmake --install" puts beside larkeen-cli, and the Debian package.
#   cmake --install build --prefix /usr/local
#   cmake --build build --target package     (larkeen_<version>_<arch>.deb)
# The programs themselves are installed by the top-level list.
include(GNUInstallDirs)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates/ DESTINATION ${CMAKE_INSTALL_DATADIR}/larkeen/templates
  FILES_MATCHING PATTERN "*.mcf")
# The external MPEG audio encoders the program knows (TwoLAME, LAME).
install(FILES ${CMAKE_SOURCE_DIR}/data/Larkeen.acf DESTINATION ${CMAKE_INSTALL_DATADIR}/larkeen)
install(FILES ${CMAKE_SOURCE_DIR}/data/larkeen-cli.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME larkeen-cli)

# The manual page is made from the program's own help texts.
set(LARKEEN_MANPAGE ${CMAKE_BINARY_DIR}/larkeen-cli.1)
add_custom_command(OUTPUT ${LARKEEN_MANPAGE}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-manpage.sh $<TARGET_FILE:larkeen-cli> ${LARKEEN_MANPAGE}
  DEPENDS larkeen-cli ${CMAKE_SOURCE_DIR}/scripts/make-manpage.sh
  COMMENT "Writing the manual page of larkeen-cli")
add_custom_target(larkeen-manpage ALL DEPENDS ${LARKEEN_MANPAGE})
install(FILES ${LARKEEN_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkeen)
set(CPACK_PACKAGE_VENDOR "Larkeen")
set(CPACK_PACKAGE_CONTACT "Larkeen developers <larkeen@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MPEG-1 and MPEG-2 video encoder with multiplexer and MPEG tools")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries' packages (FFmpeg, Qt) are found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "twolame, lame, vcdimager, bash-completion")
include(CPack)
