# The Debian package, built by CPack (bash scripts/package.sh):
# zelvan_<version>_<arch>.deb with zelvan, zelvan-batch, their man pages,
# the sample picture and the documentation. Depends: what dpkg-shlibdeps
# finds for the binary; zelvan-batch --hosts recommends an ssh client.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zelvan")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Who answers for the package: the one setting a packager changes, e.g.
#   cmake -S . -B build-package -D ZELVAN_PACKAGE_MAINTAINER="Ada <ada@example.org>"
# The default names no one, in the .invalid domain that never resolves.
set(ZELVAN_PACKAGE_MAINTAINER "zelvan packager <maintainer-not-set@zelvan.invalid>"
    CACHE STRING "The Maintainer field of the Debian package: Name <address>")
set(CPACK_PACKAGE_CONTACT "${ZELVAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn pictures about their centre by any angle, exactly")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zelvan-batch --hosts reaches its hosts with ssh.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openssh-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description; CPack puts the summary above it and indents it.
set(CPACK_PACKAGE_DESCRIPTION
"zelvan loads a picture with the FreeImage library, turns it about its
centre by an angle in degrees with double-precision bilinear
interpolation and writes the result as filtered.tif.

zelvan-batch turns many pictures at once into one tree of results, on
this machine or spread over several machines over ssh.")

# The compiler's version notes (.comment) have no use in an installed
# binary; Debian's own packages drop them when they strip.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zelvan\")")
# Tags lintian gives wrongly, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/zelvan.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zelvan)

include(CPack)
