# SPDX-License-Identifier: MIT
# The Debian packages, made by `cpack -G DEB` in a shared build configured for the prefix /usr
# (-DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr), split as Debian splits a library:
#   libcoffer0.2    the shared library (the name follows its SONAME, libcoffer.so.0.2)
#   libcoffer-dev   headers, libcoffer.so, the static library if built, CMake package, coffer.pc
#   coffer          the coffer tool, its manual page, shell completions and JSON schema
#   python3-coffer  the Python module, where Debian's python3 looks (with -DCOFFER_BUILD_PYTHON=ON)
# Each install() rule names its component; each package gets /usr/share/doc/<package>/ with a
# machine-readable copyright file and a changelog.

# A package needs a maintainer with a mail address. The project publishes none, so the default
# names a reserved domain that reaches no one: set a real one for packages that leave the build.
set(COFFER_PACKAGE_MAINTAINER "The Coffer authors <maintainer@coffer.invalid>"
    CACHE STRING "Maintainer field of the Debian packages (name <address>)")

set(coffer_lib_package libcoffer${COFFER_SOVERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME coffer)
set(CPACK_PACKAGE_VENDOR "The Coffer authors")
set(CPACK_PACKAGE_CONTACT "${COFFER_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)  # NAME (= VERSION) for CPACK_COMPONENT_*_DEPENDS
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # libcoffer0.2_0.2.0_amd64.deb and so on
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies come from the binaries (dpkg-shlibdeps); libcoffer is found in the
# build folder, and the packages built from it are named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

set(coffer_summary "self-describing binary containers of typed frames")
# Each package's description: its first line is the synopsis; CPack indents the lines after it
# and marks the empty ones as Debian wants. Lines stay within 79 columns.
set(coffer_about
    "Coffer stores an ordered tree of named, typed frames (text, numbers,
date-times, GUIDs, bytes, embedded files) in a file, a stream or memory;
frames can be compressed, encrypted and CRC-32 guarded.")

# A package for each part this build makes (the desktop program is not packed).
set(CPACK_COMPONENTS_ALL dev)
if(BUILD_SHARED_LIBS)
  list(PREPEND CPACK_COMPONENTS_ALL lib)
endif()
if(TARGET coffer_cli)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
if(TARGET coffer_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()

# lib: the shared library alone, with a shlibs file (CPack writes one for every package with a
# versioned shared library, which only this one has) and the trigger that runs ldconfig.
set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${coffer_lib_package})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
file(WRITE ${PROJECT_BINARY_DIR}/debian-control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-control/triggers)
set(CPACK_DEBIAN_LIB_PACKAGE_RECOMMENDS "libssl3")  # AES and DES load libcrypto when first used
set(CPACK_COMPONENT_LIB_DESCRIPTION "library for ${coffer_summary}\n${coffer_about}\n\n\
This package holds the shared C++ library.")

# dev: what a program is built with. coffer.pc and the CMake package of a static library name
# zlib and ISA-L, whose -dev packages then come along.
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcoffer-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev")
if(COFFER_USE_ISAL)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libisal-dev")
endif()
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files of the Coffer library\n\
${coffer_about}\n\nThis package holds the C++20 headers, the CMake package
(find_package(Coffer)) and the pkg-config file coffer.pc.")

# tool: its default cipher, AES-256-GCM, loads libcrypto (libssl3) at run time, which
# dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME coffer)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libssl3")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "command-line tool for ${coffer_summary}\n${coffer_about}\n\n\
This package holds the coffer tool, which inspects, verifies, extracts and
edits containers, with its manual page and bash, zsh and fish completions.")

# python: the extension module is built for one Python version.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-coffer)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "libssl3")
if(TARGET coffer_python)
  if(NOT Python_EXECUTABLE)
    set(Python_EXECUTABLE /usr/bin/python3)
  endif()
  execute_process(
    COMMAND ${Python_EXECUTABLE} -c "import sys; print('%d.%d %d.%d' % (sys.version_info[0], \
sys.version_info[1], sys.version_info[0], sys.version_info[1] + 1))"
    OUTPUT_VARIABLE coffer_python_versions OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(coffer_python_versions)
  list(GET coffer_python_versions 0 coffer_python_now)
  list(GET coffer_python_versions 1 coffer_python_next)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${coffer_python_now}), python3 (<< ${coffer_python_next})")
  if(NOT COFFER_PYTHON_PACKAGE_DIR STREQUAL "lib/python3/dist-packages")
    message(WARNING "The python3-coffer package puts the module in ${COFFER_PYTHON_PACKAGE_DIR}, "
                    "where Debian's python3 does not look: configure the package build with "
                    "-DCMAKE_INSTALL_PREFIX=/usr")
  endif()
endif()
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python 3 module for ${coffer_summary}\n${coffer_about}\n\n\
This package holds the Python module coffer.")

# The packages that need the library depend on this very version of it.
if(BUILD_SHARED_LIBS)
  set(CPACK_COMPONENT_DEV_DEPENDS lib)
  set(CPACK_COMPONENT_TOOL_DEPENDS lib)
  set(CPACK_COMPONENT_PYTHON_DEPENDS lib)
endif()

# /usr/share/doc/<package>/: the license as a machine-readable copyright file, and a Debian
# changelog. These rules belong to the packages only: a plain `cmake --install` leaves them out.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE coffer_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" coffer_copyright_line "${coffer_license}")
set(coffer_copyright_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n+Copyright[^\n]*\n+" "" coffer_license_body "${coffer_license}")
string(STRIP "${coffer_license_body}" coffer_license_body)
string(REGEX REPLACE "\n\n" "\n.\n" coffer_license_body "${coffer_license_body}")
string(REGEX REPLACE "\n" "\n " coffer_license_body "${coffer_license_body}")
# The date of the changelog entry: SOURCE_DATE_EPOCH when set, for a reproducible package.
string(TIMESTAMP coffer_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
find_program(COFFER_GZIP gzip REQUIRED)
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(doc ${PROJECT_BINARY_DIR}/debian-doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(WRITE ${doc}/copyright "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Coffer
Comment: The MIT License (Debian's name for its text: Expat), as LICENSE says.

Files: *
Copyright: ${coffer_copyright_holder}
License: Expat

License: Expat
 ${coffer_license_body}
")
  # The version has no Debian revision: the packages are native, so the changelog in Debian's
  # format is changelog.gz (lintian asks so; changelog.Debian.gz is for revised packages).
  file(WRITE ${doc}/changelog "\
${package} (${PROJECT_VERSION}) unstable; urgency=medium

  * Coffer ${PROJECT_VERSION}; CHANGELOG.md of the sources says what it brought.

 -- ${COFFER_PACKAGE_MAINTAINER}  ${coffer_package_date}
")
  execute_process(COMMAND ${COFFER_GZIP} -9nf ${doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${doc}/copyright ${doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
