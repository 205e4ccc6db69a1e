# The Debian package, made from the install rules of dist/CMakeLists.txt:
# "cpack -G DEB" in a build folder (scripts/package does all of it).
set(CPACK_PACKAGE_NAME varnex)
set(CPACK_PACKAGE_VENDOR "The Varnex developers")
# The package's Maintainer field names the project, whichever machine builds it.
set(VARNEX_MAINTAINER "The Varnex developers <varnex@example.org>" CACHE STRING
  "Maintainer of the Debian package: name and address")
set(CPACK_PACKAGE_CONTACT "${VARNEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor for the pak archives of Corvane")
set(CPACK_PACKAGE_DESCRIPTION
  "Varnex opens, creates and changes the pak archives in which the game Corvane\n\
keeps its data: a folder tree beside a file list, with a preview of the file\n\
selected (textures, PCX, TGA, BMP, PNG and JPEG pictures, sounds, maps, text\n\
and hex), picture thumbnails, a filter and a search of the whole pak.\n\
It reads and writes the three record layouts (Corvane's own 72-byte records,\n\
64-byte and 128-byte SPAK records) and converts between them; it extracts,\n\
imports, deletes, renames and moves entries, and journals every change so that\n\
a crash or power cut leaves the pak whole. varnex-cli does the same from\n\
scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Dependencies on shared libraries come from the binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening stored files and the manual (xdg-utils), knowing a pak by its
# contents (shared-mime-info), playing sounds (GStreamer), Tab completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "xdg-utils, shared-mime-info, hicolor-icon-theme, gstreamer1.0-plugins-good, bash-completion")
include(CPack)
