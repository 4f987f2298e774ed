# SPDX-License-Identifier: BSD-2-Clause-Patent
# Run by cpack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives a package with a shared library in /usr/lib maintainer scripts
# that call ldconfig; the library's package activates dpkg's ldconfig
# trigger (cmake/Packaging.cmake), which refreshes the cache once for all
# packages, as Debian's own library packages do. So the shared library's
# package is rebuilt without those two scripts, when they hold nothing but
# that call.
foreach(Package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(Name ${Package} NAME)
  if(NOT Name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    continue()
  endif()
  set(Tree ${Package}.tree)
  file(REMOVE_RECURSE ${Tree})
  execute_process(COMMAND dpkg-deb -R ${Package} ${Tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(Script postinst postrm)
    set(Path ${Tree}/DEBIAN/${Script})
    if(NOT EXISTS ${Path})
      continue()
    endif()
    file(READ ${Path} Text)
    string(REGEX REPLACE "[ \t\n]+" " " Words "${Text}")
    if(NOT Words MATCHES "^#!/bin/sh set -e if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then ldconfig fi ?$")
      message(FATAL_ERROR "${Name}: its ${Script} does more than call ldconfig:\n${Text}")
    endif()
    file(REMOVE ${Path})
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${Tree} ${Package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${Tree})
endforeach()
