# What an installation holds besides the program: the desktop entry, the icons of the desktop
# icon theme, the AppStream metadata and the manual page, all named after the identifier
# (the window's class and application id are the identifier too).
include(GNUInstallDirs)

# The release date of this version, from its entry in the AppStream metadata.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in _release
     REGEX "<release version=\"${PROJECT_VERSION}\" date=\"[0-9-]+\"")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/metainfo.xml.in)
if(_release MATCHES "date=\"([0-9-]+)\"")
  set(ZELVIO_RELEASE_DATE ${CMAKE_MATCH_1})
elseif(ZELVIO_VERSION_OVERRIDE)
  # A test's build of another version: dated as the newest release.
  file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in _newest
       REGEX "<release version=\"[^\"]+\" date=\"[0-9-]+\"" LIMIT_COUNT 1)
  string(REGEX MATCH "date=\"([0-9-]+)\"" _ "${_newest}")
  set(ZELVIO_RELEASE_DATE ${CMAKE_MATCH_1})
elseif(ZELVIO_RELEASE_BUILD)
  message(FATAL_ERROR "packaging/metainfo.xml.in has no <release> entry for ${PROJECT_VERSION}")
else()
  set(ZELVIO_RELEASE_DATE "unreleased")
endif()

set(_desktop ${CMAKE_BINARY_DIR}/desktop)
configure_file(packaging/desktop-entry.desktop.in ${_desktop}/untranslated/${ZELVIO_IDENTIFIER}.desktop
               @ONLY)
configure_file(packaging/metainfo.xml.in ${_desktop}/untranslated/${ZELVIO_IDENTIFIER}.metainfo.xml
               @ONLY)
# The desktop entry and the AppStream metadata carry their translations from the catalogues of
# po/ (the languages of po/LINGUAS), merged in the standard way.
find_program(ZELVIO_MSGFMT msgfmt REQUIRED)
set(_po_dir ${CMAKE_SOURCE_DIR}/po)
file(GLOB _po_files CONFIGURE_DEPENDS ${_po_dir}/*.po)
add_custom_command(
  OUTPUT ${_desktop}/${ZELVIO_IDENTIFIER}.desktop
  COMMAND ${ZELVIO_MSGFMT} --desktop -d ${_po_dir}
          --template=${_desktop}/untranslated/${ZELVIO_IDENTIFIER}.desktop
          -o ${_desktop}/${ZELVIO_IDENTIFIER}.desktop
  DEPENDS ${_desktop}/untranslated/${ZELVIO_IDENTIFIER}.desktop ${_po_files} ${_po_dir}/LINGUAS
  VERBATIM)
add_custom_command(
  OUTPUT ${_desktop}/${ZELVIO_IDENTIFIER}.metainfo.xml
  COMMAND ${ZELVIO_MSGFMT} --xml -d ${_po_dir}
          --template=${_desktop}/untranslated/${ZELVIO_IDENTIFIER}.metainfo.xml
          -o ${_desktop}/${ZELVIO_IDENTIFIER}.metainfo.xml
  DEPENDS ${_desktop}/untranslated/${ZELVIO_IDENTIFIER}.metainfo.xml ${_po_files}
          ${_po_dir}/LINGUAS
  VERBATIM)
add_custom_target(zelvio_desktop_files ALL
  DEPENDS ${_desktop}/${ZELVIO_IDENTIFIER}.desktop ${_desktop}/${ZELVIO_IDENTIFIER}.metainfo.xml)
# A build of the program alone (the release preset's) makes them too, for the installation.
add_dependencies(zelvio-drive zelvio_desktop_files)
configure_file(packaging/zelvio-drive.1.in ${_desktop}/zelvio-drive.1 @ONLY)

install(TARGETS zelvio-drive RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_desktop}/${ZELVIO_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_desktop}/${ZELVIO_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_desktop}/zelvio-drive.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES app/icons/hicolor/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${ZELVIO_IDENTIFIER}.png)
endforeach()
