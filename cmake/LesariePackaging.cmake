# Installation (cmake --install) and the Debian package (cpack -G DEB).
#
# An installation has one program folder, <prefix>/lib/lesarie/, laid out like
# build/bin/: the program, its splash library, both Zurholer variants, the INI
# template "Vorlage.ini" and "Lesarie_DB.mdb", which here is only the template
# of a new library. "Installation.txt" marks the folder as an installed one:
# the program then keeps the library in the user's data folder, never in the
# program folder, which the next installation replaces (src/core/LibraryFolder.h).
# The command "lesarie" on the PATH is a relative symlink to the program; the
# program finds its folder from its own executable path, with the link resolved.
# Menu entry, icons and AppStream data go where freedesktop desktops look.
#
# Nothing of a user is installed or removed here: settings and libraries live
# in the users' home folders (or where "[Datenbank] Pfad" says), so removing
# the package leaves them all in place.
#
# Included from the top-level CMakeLists.txt once the program's targets exist.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(LESARIE_INSTALL_PROGRAM_DIR "lib/lesarie" CACHE STRING
  "Program folder of an installation, relative to the installation prefix")
set(LESARIE_PACKAGE_MAINTAINER "Lesarie <lesarie@invalid>" CACHE STRING
  "Maintainer field of the Debian package")

# Every executable and shared library of the program folder. A new one that
# belongs beside the program is added to this list; static libraries linked
# into the program need nothing.
set(LESARIE_PROGRAM_FOLDER_TARGETS
  Lesarie
  LesarieSplash
  Zurholer-Sichern
  Zurholer-Zurueck)

set(packaging_src ${CMAKE_SOURCE_DIR}/packaging)
set(packaging_bin ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_bin})

# The template of a new library, always made afresh from data/: the database
# in build/bin/ may hold a developer's test data and is never shipped.
set(template_db ${packaging_bin}/Lesarie_DB.mdb)
add_custom_command(OUTPUT ${template_db}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${template_db}
  COMMAND lesarie-makedb ${template_db} ${LESARIE_DATA_DIR}
  DEPENDS lesarie-makedb ${LESARIE_DATA_DIR}/schema.sql ${LESARIE_DATA_DIR}/seed.sql
  COMMENT "Template of a new library for the installation"
  VERBATIM)
add_custom_target(LesarieTemplateDatabase ALL DEPENDS ${template_db})

install(TARGETS ${LESARIE_PROGRAM_FOLDER_TARGETS}
  RUNTIME DESTINATION ${LESARIE_INSTALL_PROGRAM_DIR}
  LIBRARY DESTINATION ${LESARIE_INSTALL_PROGRAM_DIR})
install(FILES
  ${LESARIE_DATA_DIR}/Vorlage.ini
  ${template_db}
  ${packaging_src}/Installation.txt
  DESTINATION ${LESARIE_INSTALL_PROGRAM_DIR})

# bin/lesarie -> ../lib/lesarie/Lesarie, relative so it holds under any prefix.
file(RELATIVE_PATH launcher_target
  /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${LESARIE_INSTALL_PROGRAM_DIR}/Lesarie)
file(CREATE_LINK ${launcher_target} ${packaging_bin}/lesarie SYMBOLIC)
install(FILES ${packaging_bin}/lesarie DESTINATION ${CMAKE_INSTALL_BINDIR})

# Desktop entry, AppStream data (with the version of this build) and icons.
string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" "\\3-\\2-\\1"
  LESARIE_RELEASE_DATE "${LESARIE_DATUM}")
configure_file(${packaging_src}/${LESARIE_APP_ID}.metainfo.xml.in
  ${packaging_bin}/${LESARIE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${packaging_src}/${LESARIE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_bin}/${LESARIE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_src}/icons/lesarie.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${LESARIE_APP_ID}.svg)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${packaging_src}/icons/lesarie-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${LESARIE_APP_ID}.png)
endforeach()

# The Debian package: cpack -G DEB in the build folder (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lesarie)
set(CPACK_PACKAGE_VERSION ${LESARIE_FILE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lending library management for small libraries (German)")
# Debian wants the long description in lines of less than 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Lesarie runs a small lending library from one desk: the catalogue of\n"
  "books, the register of borrowers, loans, returns and extensions at the\n"
  "lending desk (also with a barcode scanner), reports, MAB import, ISBN\n"
  "lookup and backup. The user interface is German.\n"
  "Each user's library is one SQLite file in the user's data folder\n"
  "(~/.local/share/DieLesarie/), the settings are in ~/.config/DieLesarie/.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LESARIE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the binaries link come from dpkg-shlibdeps. Qt loads two
# plugins that no binary links: the SQLite driver (its own package) and the
# platform plugins (xcb and offscreen ship in libqt6gui6, which shlibdeps names).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
# German texts of Qt's own dialogs; without them those dialogs speak English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
