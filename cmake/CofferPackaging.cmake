# SPDX-License-Identifier: MIT
# The Debian package, made by `cpack -G DEB` in a build folder: the library with its headers,
# CMake package and coffer.pc, the coffer tool with its manual page and shell completions, and
# the JSON schema of its output. A shared build packs libcoffer.so (what a distribution would
# ship); a static one packs libcoffer.a, and a program linking it then needs zlib and ISA-L.
set(COFFER_PACKAGE_MAINTAINER "The Coffer authors"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME coffer)
set(CPACK_PACKAGE_VENDOR "The Coffer authors")
set(CPACK_PACKAGE_CONTACT "${COFFER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "library and tool for self-describing binary containers of typed frames")
set(CPACK_PACKAGE_DESCRIPTION
    "Coffer stores an ordered tree of named, typed frames (text, numbers, date-times, GUIDs, \
bytes, embedded files) in a file, a stream or memory; frames can be compressed, encrypted and \
CRC-32 guarded. This package holds the C++20 library with its headers, CMake package and \
pkg-config file, and the coffer command-line tool that inspects, verifies, extracts and edits \
containers.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # coffer_0.2.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
# The run-time dependencies come from the binaries; the library inside the package is found in
# the build folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # a shlibs file, and ldconfig runs on install
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g-dev")
  if(COFFER_USE_ISAL)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libisal-dev")
  endif()
endif()
# DES loads the system's libcrypto when first used.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libssl3 | libssl1.1")
include(CPack)
