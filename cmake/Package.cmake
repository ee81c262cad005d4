# The Debian package: cpack -G DEB (see scripts/package). It holds the
# programs, the extensions in /usr/lib/tcltk/<package>, the injector library
# and the manual pages. The extensions bind to Tcl through stubs, so
# dpkg-shlibdeps sees no dependency on Tcl: tcl8.6 and tk8.6 are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Lumo developers")
set(CPACK_PACKAGE_CONTACT "Lumo developers <lumo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tcl debugging shells and extensions for relations, PDF and GDBM")
set(CPACK_PACKAGE_DESCRIPTION
"lumocon runs a Tcl script under the control of an IDE over TCP, with
breakpoints, stepping and watches; lumodbg is its terminal front end.
The package also holds the Tcl extensions kova (relational algebra on
Tcl values, with kovadb for TDBC databases), Hpdf (PDF files through
libharu) and oxbow (GDBM database files and tied arrays), the console
input injector with injector-send, and their manual pages.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tcl8.6, tk8.6")
# kovadb (kova's TDBC package) needs TDBC and a driver only when it is used.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tcl8.6-tdbc, tcl8.6-tdbc-sqlite3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tcl8.6-tdbc-postgres")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/lumo")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)

# What every Debian package carries: the copyright file and a changelog.
set(LUMO_PACKAGE_DOC_DIR "${CMAKE_BINARY_DIR}/package-doc")
file(MAKE_DIRECTORY "${LUMO_PACKAGE_DOC_DIR}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/package/copyright" "${LUMO_PACKAGE_DOC_DIR}/copyright" COPYONLY)
configure_file("${CMAKE_SOURCE_DIR}/cmake/package/changelog" "${LUMO_PACKAGE_DOC_DIR}/changelog" COPYONLY)
add_custom_command(OUTPUT "${LUMO_PACKAGE_DOC_DIR}/changelog.gz"
  COMMAND gzip -9nf -k "${LUMO_PACKAGE_DOC_DIR}/changelog"
  DEPENDS "${CMAKE_SOURCE_DIR}/cmake/package/changelog")
add_custom_target(package-doc ALL DEPENDS "${LUMO_PACKAGE_DOC_DIR}/changelog.gz")
install(FILES "${LUMO_PACKAGE_DOC_DIR}/copyright" "${LUMO_PACKAGE_DOC_DIR}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/lumo")

include(CPack)
