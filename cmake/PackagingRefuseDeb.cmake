# SPDX-License-Identifier: BSD-2-Clause-Patent
# Read by cpack in a build other than the deb preset's: Debian packages made
# from it would carry its paths, so it points to the build that makes them.
if(CPACK_GENERATOR STREQUAL "DEB")
  message(FATAL_ERROR "Debian packages come from the deb preset: cmake --preset deb && "
                      "cmake --build --preset deb && cpack --config build-deb/CPackConfig.cmake "
                      "(tests/packaging/deb-test.sh does all three and checks the packages)")
endif()
