# The Debian package, built by CPack (bash scripts/package.sh):
# zelvan_<version>_<arch>.deb with zelvan, zelvan-batch, their man pages,
# the sample picture and the documentation. Depends: what dpkg-shlibdeps
# finds for the binary, plus GNU parallel for zelvan-batch --hosts.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zelvan")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "zelvan maintainers <maintainers@users.noreply.c-seed-528c4802.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn pictures about their centre by any angle, exactly")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "parallel")
# zelvan-batch --hosts copies files with rsync (here and on every host).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "rsync")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description; CPack puts the summary above it and indents it.
set(CPACK_PACKAGE_DESCRIPTION
"zelvan loads a picture with the FreeImage library, turns it about its
centre by an angle in degrees with double-precision bilinear
interpolation and writes the result as filtered.tif.

zelvan-batch turns many pictures at once into one tree of results, on
this machine or spread over several machines over ssh with GNU parallel.")

include(CPack)
