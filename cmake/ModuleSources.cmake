# SPDX-License-Identifier: BSD-2-Clause-Patent
# The module's sources, shared by the host build and the three images, and the
# services lookup each build links beside them.
set(TOVAN_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR}/../Platform/PlatformWrapper/TovanDxeIplPeim)
get_filename_component(TOVAN_MODULE_DIR ${TOVAN_MODULE_DIR} ABSOLUTE)
get_filename_component(TOVAN_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The decoder and the memory helpers it uses; they know nothing of PEI.
set(TOVAN_DECODER_SOURCES
    ${TOVAN_ROOT}/memory/MemoryHelpers.cpp
    ${TOVAN_ROOT}/decompress/DecodeTable.cpp
    ${TOVAN_ROOT}/decompress/BlockHeader.cpp
    ${TOVAN_ROOT}/decompress/TableLookup.cpp
    ${TOVAN_ROOT}/decompress/CarefulPath.cpp
    ${TOVAN_ROOT}/decompress/FastBits.cpp
    ${TOVAN_ROOT}/decompress/MatchCopy.cpp
    ${TOVAN_ROOT}/decompress/WideFill.cpp
    ${TOVAN_ROOT}/decompress/FastPath.cpp
    ${TOVAN_ROOT}/decompress/DecompressStream.cpp)

# The PEI module's own files, on top of the decoder.
set(TOVAN_PEIM_SOURCES
    ${TOVAN_MODULE_DIR}/PeimEntry.cpp
    ${TOVAN_MODULE_DIR}/PageAllocation.cpp
    ${TOVAN_MODULE_DIR}/SectionService.cpp
    ${TOVAN_MODULE_DIR}/StandardCompression.cpp)

# Everything of the module but its services lookup.
set(TOVAN_MODULE_SOURCES ${TOVAN_DECODER_SOURCES} ${TOVAN_PEIM_SOURCES})

# LocatePeiServices, the module's only platform piece: exactly one is linked
# into each build. Each image compiles its architecture's (the LOOKUP of its
# row in cmake/Architectures.cmake); host programs link tovan_host_lookup
# (host/), which the host stand-in fills.
set(TOVAN_HOST_LOOKUP_SOURCE ${TOVAN_ROOT}/host/LocatePeiServicesHost.cpp)
