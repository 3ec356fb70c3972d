# Run by cpack -G DEB on the staged tree before it is packed: the documents as Debian wants
# them. The machine-readable copyright file holds the licence, the upstream change log is
# changelog.gz, and changelog.Debian.gz is the package's own.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/pixlet")
if(NOT EXISTS "${doc}/LICENSE" OR NOT EXISTS "${doc}/CHANGELOG.md")
  message(FATAL_ERROR "stage.cmake: ${doc} lacks LICENSE or CHANGELOG.md")
endif()
file(REMOVE "${doc}/LICENSE" "${doc}/CHANGELOG.md")
file(COPY "${PIXLET_DEBIAN_DOCS}/copyright" "${PIXLET_DEBIAN_DOCS}/changelog.gz"
  "${PIXLET_DEBIAN_DOCS}/changelog.Debian.gz" DESTINATION "${doc}")
# Where the package's checks are wrong about a file, with the reason beside each.
set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${PIXLET_DEBIAN_SOURCE}/lintian-overrides" "${overrides}/pixlet")
