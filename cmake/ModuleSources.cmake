# SPDX-License-Identifier: BSD-2-Clause-Patent
# The PEI module's own sources, shared by the host build, fuzzing and the
# images (tovan_add_decoder's MODULE, cmake/Decoder.cmake, adds them to the
# decoder's), and the services lookup each build links beside them.
set(TOVAN_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR}/../Platform/PlatformWrapper/TovanDxeIplPeim)
get_filename_component(TOVAN_MODULE_DIR ${TOVAN_MODULE_DIR} ABSOLUTE)
get_filename_component(TOVAN_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The PEI module's own files, on top of the decoder.
set(TOVAN_PEIM_SOURCES
    ${TOVAN_MODULE_DIR}/PeimEntry.cpp
    ${TOVAN_MODULE_DIR}/PageAllocation.cpp
    ${TOVAN_MODULE_DIR}/SectionService.cpp
    ${TOVAN_MODULE_DIR}/StandardCompression.cpp)

# LocatePeiServices, the module's only platform piece: exactly one is linked
# into each build. Each image compiles its architecture's (the LOOKUP of its
# row in cmake/Architectures.cmake); host programs link tovan_host_lookup
# (host/), which the host stand-in fills.
set(TOVAN_HOST_LOOKUP_SOURCE ${TOVAN_ROOT}/host/LocatePeiServicesHost.cpp)
