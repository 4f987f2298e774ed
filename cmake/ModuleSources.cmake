# The module's sources, shared by the host build and the IA-32 image.
set(TOVAN_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR}/../Platform/PlatformWrapper/TovanDxeIplPeim)
get_filename_component(TOVAN_MODULE_DIR ${TOVAN_MODULE_DIR} ABSOLUTE)
get_filename_component(TOVAN_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(TOVAN_MODULE_SOURCES
    ${TOVAN_ROOT}/memory/MemoryHelpers.cpp
    ${TOVAN_ROOT}/decompress/DecodeTable.cpp
    ${TOVAN_ROOT}/decompress/BlockHeader.cpp
    ${TOVAN_ROOT}/decompress/SymbolDecoder.cpp
    ${TOVAN_MODULE_DIR}/PeimEntry.cpp
    ${TOVAN_MODULE_DIR}/PageAllocation.cpp
    ${TOVAN_MODULE_DIR}/SectionService.cpp
    ${TOVAN_MODULE_DIR}/StandardCompression.cpp)

# The image's services lookup (SIDT); the host build links its stand-in's.
set(TOVAN_IA32_LOOKUP_SOURCE ${TOVAN_MODULE_DIR}/LocatePeiServicesIa32.cpp)
