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
# Menu entry, icons and AppStream data go where freedesktop desktops look;
# the manual page, the copyright file and the changelog where Debian wants them.
#
# The package installs no maintainer scripts: the splash library lies in the
# private program folder, where the program finds it through its RPATH, so
# there is nothing for ldconfig to do.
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
# A build folder configured before keeps the old placeholder address in its
# cache; it is no address, so it gives way to the default below.
if(LESARIE_PACKAGE_MAINTAINER STREQUAL "Lesarie <lesarie@invalid>")
  unset(LESARIE_PACKAGE_MAINTAINER CACHE)
endif()
# The project's own contact, as its history names it; a maintainer who builds
# the package for others sets theirs.
set(LESARIE_PACKAGE_MAINTAINER
  "Seed 4ebc41cf maintainers <maintainers@users.noreply.c-seed-4ebc41cf.example>" CACHE STRING
  "Maintainer field of the Debian package")
set(LESARIE_HOMEPAGE "https://c-seed-4ebc41cf.example/lesarie/" CACHE STRING
  "Home page named by the package and its AppStream data")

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
# The settings template of an installation: updates come through the package
# manager, so the automatic update check starts switched off, and the file
# says why. A build's program folder keeps the template as it is.
file(READ ${LESARIE_DATA_DIR}/Vorlage.ini vorlage)
string(REPLACE "[Update]\nAutomatischepruefung=1\n"
  "[Update]\n; Updates der Lesarie kommen über die Paketverwaltung (apt). Die automatische\n; Updateprüfung ist deshalb ausgeschaltet.\nAutomatischepruefung=0\n"
  installed_vorlage "${vorlage}")
if(installed_vorlage STREQUAL vorlage)
  message(FATAL_ERROR "data/Vorlage.ini has no line Automatischepruefung=1 in [Update]")
endif()
file(WRITE ${packaging_bin}/Vorlage.ini "${installed_vorlage}")

install(FILES
  ${packaging_bin}/Vorlage.ini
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

# Manual page and changelog, compressed as Debian wants them (gzip -9n: no
# name, no time stamp, so a rebuild gives the same bytes).
file(STRINGS ${packaging_src}/doc/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^lesarie \\(${LESARIE_FILE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/doc/changelog does not begin with version "
    "${LESARIE_FILE_VERSION}: ${changelog_head}")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(doc lesarie.1 changelog)
  add_custom_command(OUTPUT ${packaging_bin}/${doc}.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${packaging_src}/doc/${doc} > ${packaging_bin}/${doc}.gz
    DEPENDS ${packaging_src}/doc/${doc}
    VERBATIM)
endforeach()
add_custom_target(LesariePackageDocs ALL
  DEPENDS ${packaging_bin}/lesarie.1.gz ${packaging_bin}/changelog.gz)
install(FILES ${packaging_bin}/lesarie.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_src}/doc/copyright ${packaging_bin}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lesarie)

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
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LESARIE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the binaries link come from dpkg-shlibdeps, run when cpack
# starts (package-depends.cmake): CPack's own run of it would also add
# ldconfig calls for the private splash library. Qt loads two plugins that
# no binary links: the SQLite driver (its own package) and the platform
# plugins (xcb and offscreen ship in libqt6gui6, which shlibdeps names).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_LESARIE_PACKAGE_DEPENDS "libqt6sql6-sqlite")
file(GENERATE OUTPUT ${packaging_bin}/package-binaries.cmake CONTENT
  "set(LESARIE_PACKAGE_BINARIES \"$<JOIN:$<TARGET_FILE:Lesarie>;$<TARGET_FILE:LesarieSplash>;$<TARGET_FILE:Zurholer-Sichern>;$<TARGET_FILE:Zurholer-Zurueck>,;>\")\n")
set(CPACK_PROJECT_CONFIG_FILE ${packaging_src}/package-depends.cmake)
set(CPACK_LESARIE_PACKAGING_BIN ${packaging_bin})
# German texts of Qt's own dialogs (without them those dialogs speak English),
# and Qt's PostgreSQL driver for a library on a server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, libqt6sql6-psql")
include(CPack)
