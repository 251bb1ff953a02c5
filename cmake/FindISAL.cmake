# SPDX-License-Identifier: MIT
# Finds Intel's ISA-L (Debian: libisal-dev) and defines the imported target ISAL::isal.
# Used by the build and, for a static libcoffer, by CofferConfig.cmake in the consumer's build,
# so that the installed package names the library afresh instead of by this machine's path.
find_path(ISAL_INCLUDE_DIR isa-l.h)
find_library(ISAL_LIBRARY NAMES isal)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ISAL REQUIRED_VARS ISAL_LIBRARY ISAL_INCLUDE_DIR)
if(ISAL_FOUND AND NOT TARGET ISAL::isal)
  add_library(ISAL::isal UNKNOWN IMPORTED)
  set_target_properties(ISAL::isal PROPERTIES
    IMPORTED_LOCATION "${ISAL_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ISAL_INCLUDE_DIR}")
endif()
mark_as_advanced(ISAL_INCLUDE_DIR ISAL_LIBRARY)
