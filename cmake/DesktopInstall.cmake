# Installs the desktop program and what a FreeDesktop desktop needs to offer
# it: the menu entry, the icon and the file types it opens (projects .lkj,
# batch lists .lkb, MPEG configurations .mcf).
include(GNUInstallDirs)
install(TARGETS larkeen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/larkeen.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/larkeen.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/larkeen-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME larkeen.xml)
