# SPDX-License-Identifier: BSD-2-Clause-Patent
# Debian packages of the install components, made by CPack from a build
# configured with TOVAN_DEBIAN_PACKAGES=ON (the `deb` preset: prefix /usr):
#
#   runtime      -> libtovan1       the shared library (shlibs entry from its SONAME)
#   development  -> libtovan-dev    header, libtovan.so, libtovan.a, pkg-config and CMake files
#   tool         -> tovan           the tool and helpers, man pages, bash completion
#   python       -> python3-tovan   the Python module
#   firmware     -> tovan-firmware  the images with their .ffs, .map and size reports
#
# cmake --preset deb && cmake --build --preset deb && (cd build-deb && cpack)
# Each package also gets the copyright and changelog files Debian asks for.
#
# Any other build makes a tarball of its install tree with `cpack`, and
# refuses `cpack -G DEB` with the way to the packages: its paths are not a
# Debian system's (multiarch libraries, dist-packages, no run path).

set(CPACK_PACKAGE_NAME tovan)
set(CPACK_PACKAGE_VENDOR "the Tovan authors")
set(CPACK_PACKAGE_CONTACT "Tovan authors <tovan@users.noreply.example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
if(NOT TOVAN_DEBIAN_PACKAGES)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PI decompression PEIM with its host library and tools")
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackagingRefuseDeb.cmake)
  include(CPack)
  return()
endif()
set(CPACK_GENERATOR DEB)
# Each package's synopsis is the first line of its component's description
# below: CPack would put a package-wide CPACK_PACKAGE_DESCRIPTION_SUMMARY
# before it, as the one synopsis of all five, so none is set here.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tool firmware)
if(TARGET tovan_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libtovan in the build; the tool's dependency on its
# package is stated below, exactly.
get_target_property(TovanLibraryDir tovan_shared BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TovanLibraryDir})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(TovanExact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtovan${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs entry, from the SONAME: "libtovan 1 libtovan1 (>= VERSION)".
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
       "PI compression sections: the shared library\n"
       "libtovan makes and decodes PI compression sections and bare streams of\n"
       "the UEFI standard compression format on the host, decoding with the\n"
       "PEI module's own code.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtovan-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtovan${PROJECT_VERSION_MAJOR} ${TovanExact}")
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
       "PI compression sections: development files\n"
       "The header, the static library, the link to the shared one, and the\n"
       "pkg-config and CMake package files of libtovan.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tovan)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libtovan${PROJECT_VERSION_MAJOR} ${TovanExact}")
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "tovan-firmware ${TovanExact}")
# The tool runs on the shared library: in any CPack installer the tool
# comes with the runtime component (`cmake --install --component` installs
# one component alone, so docs/packaging.md names both).
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
string(CONCAT CPACK_COMPONENT_TOOL_DESCRIPTION
       "PI compression sections: command-line tool\n"
       "tovan compresses, decompresses and describes PI compression sections in\n"
       "the manner of gzip, and can decode them with the module's TE image in an\n"
       "emulated PEI Foundation. Helpers package and run the images.")

set(CPACK_DEBIAN_FIRMWARE_PACKAGE_NAME tovan-firmware)
set(CPACK_DEBIAN_FIRMWARE_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FIRMWARE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_FIRMWARE_PACKAGE_SHLIBDEPS OFF)
string(CONCAT CPACK_COMPONENT_FIRMWARE_DESCRIPTION
       "PI decompression PEIM: the TE images\n"
       "The PEI module that publishes the decompression PPI, as TE images for\n"
       "IA-32, X64, AArch64, 32-bit ARM and RISC-V 64, each with its PEIM firmware\n"
       "file, linker map and size report.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tovan)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The module is built for one interpreter version: that version of python3.
get_property(TovanPythonVersion GLOBAL PROPERTY TOVAN_PYTHON_VERSION)
if(TovanPythonVersion MATCHES "^([0-9]+)\\.([0-9]+)")
  math(EXPR TovanNextMinor "${CMAKE_MATCH_2} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}~), python3 (<< ${CMAKE_MATCH_1}.${TovanNextMinor})")
endif()
string(CONCAT CPACK_COMPONENT_PYTHON_DESCRIPTION
       "PI compression sections: Python module\n"
       "The Python module tovan over libtovan (linked in statically).")

# The copyright and changelog files of each package, under its own name.
string(TIMESTAMP TovanChangelogDate "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(TovanDebianDocs ${CMAKE_BINARY_DIR}/debian-docs)
foreach(Component runtime development tool firmware python)
  string(TOUPPER ${Component} Upper)
  set(Package ${CPACK_DEBIAN_${Upper}_PACKAGE_NAME})
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE TovanLicence)
  string(REGEX REPLACE "\n\n" "\n.\n" TovanLicenceParagraphs "${TovanLicence}")
  string(REGEX REPLACE "\n" "\n " TovanLicenceParagraphs "${TovanLicenceParagraphs}")
  file(WRITE ${TovanDebianDocs}/${Package}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: tovan\n\n"
       "Files: *\nCopyright: 2026, the Tovan authors\nLicense: BSD-2-Clause-Patent\n ${TovanLicenceParagraphs}\n")
  file(WRITE ${TovanDebianDocs}/${Package}/changelog
       "${Package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}; NEWS.md lists the changes.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${TovanChangelogDate}\n")
  add_custom_command(
    OUTPUT ${TovanDebianDocs}/${Package}/changelog.gz
    COMMAND gzip -9nkf ${TovanDebianDocs}/${Package}/changelog
    DEPENDS ${TovanDebianDocs}/${Package}/changelog
    VERBATIM)
  list(APPEND TovanDebianChangelogs ${TovanDebianDocs}/${Package}/changelog.gz)
  install(FILES ${TovanDebianDocs}/${Package}/copyright ${TovanDebianDocs}/${Package}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${Package} COMPONENT ${Component})
endforeach()
add_custom_target(tovan_debian_docs ALL DEPENDS ${TovanDebianChangelogs})

# The shared library's package activates Debian's ldconfig trigger.
file(WRITE ${TovanDebianDocs}/runtime-control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${TovanDebianDocs}/runtime-control/triggers)
# The trigger alone: CPack's own ldconfig calls taken out of the package.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackagingTriggerOnly.cmake)

include(CPack)
