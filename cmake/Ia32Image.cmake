# The IA-32 TE image of the module, built in the normal host build by calling
# clang and lld-link directly:
#
#   module sources --clang, i686 freestanding--> .obj (+ .su stack usage)
#     --lld-link, fixed base, no relocations, 32-byte alignment--> TovanDxeIplPeim.efi (+ .map)
#     --tovan-pe2te--> TovanDxeIplPeim.te
#     --tovan-imagereport--> TovanDxeIplPeim.size.txt (bytes per section and function, stack)
#     --tovan-ffs--> TovanDxeIplPeim.ffs (PEIM file: depex TRUE, TE, user-interface name)
#
# Everything lands in ${CMAKE_BINARY_DIR}/image. The tools it runs
# (tovan-pe2te, tovan-imagereport, tovan-ffs in tools/) are named by target,
# so this file can be included before or after they are defined.

set(TOVAN_IMAGE_BASE "0xFFF00000" CACHE STRING
    "Linked base address of the IA-32 image (page-aligned); the TE header then lies at base + StrippedSize - 40")
set(TOVAN_IMAGE_OPT "-Os" CACHE STRING "Optimisation flag of the IA-32 image: -Os, -Oz, -O2, ...")
# At -Os clang lets the inline keyword raise a callee's inlining threshold
# from 75 to 325, which inlines the decoder's bit-input helpers at every use
# and makes the image about 2 KiB larger. The default holds inline-marked
# functions to the ordinary -Os threshold; empty restores clang's default.
set(TOVAN_IMAGE_INLINE_HINT_THRESHOLD "75" CACHE STRING
    "Inlining threshold of inline-marked functions in the IA-32 image; empty: the compiler's default")

find_program(TOVAN_IMAGE_CLANG NAMES clang-14 clang REQUIRED)
find_program(TOVAN_IMAGE_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(TOVAN_IMAGE_OBJDUMP NAMES llvm-objdump-14 llvm-objdump REQUIRED)

set(TOVAN_IMAGE_DIR ${CMAKE_BINARY_DIR}/image)
set(TOVAN_IMAGE_NAME TovanDxeIplPeim)
set(TOVAN_IMAGE_TE ${TOVAN_IMAGE_DIR}/${TOVAN_IMAGE_NAME}.te)
set(TOVAN_IMAGE_PE ${TOVAN_IMAGE_DIR}/${TOVAN_IMAGE_NAME}.efi)
set(TOVAN_IMAGE_MAP ${TOVAN_IMAGE_DIR}/${TOVAN_IMAGE_NAME}.map)
set(TOVAN_IMAGE_REPORT ${TOVAN_IMAGE_DIR}/${TOVAN_IMAGE_NAME}.size.txt)

# Freestanding i386 code with the Microsoft ABI (cdecl, COFF objects):
# no exceptions, RTTI, stack protector, unwind tables or SSE state, and no
# calls into a runtime library (-ffreestanding implies -fno-builtin; a
# memcpy or memset the compiler might still emit would fail the link).
set(TOVAN_IMAGE_CFLAGS
    --target=i686-pc-windows-msvc -std=c++17 ${TOVAN_IMAGE_OPT}
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -mno-mmx -mno-sse -ffunction-sections -fdata-sections
    -fstack-usage ${TOVAN_MODULE_WARNINGS}
    -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/include -I${TOVAN_MODULE_DIR})
if(NOT TOVAN_IMAGE_INLINE_HINT_THRESHOLD STREQUAL "")
  list(APPEND TOVAN_IMAGE_CFLAGS -mllvm -inlinehint-threshold=${TOVAN_IMAGE_INLINE_HINT_THRESHOLD})
endif()

set(TOVAN_IMAGE_OBJECTS "")
set(TOVAN_IMAGE_STACK_FILES "")
foreach(Source ${TOVAN_MODULE_SOURCES} ${TOVAN_IA32_LOOKUP_SOURCE})
  file(RELATIVE_PATH Relative ${CMAKE_SOURCE_DIR} ${Source})
  string(REGEX REPLACE "[/.]" "_" Stem ${Relative})
  set(Object ${TOVAN_IMAGE_DIR}/obj/${Stem}.obj)
  add_custom_command(
    OUTPUT ${Object} ${TOVAN_IMAGE_DIR}/obj/${Stem}.su
    COMMAND ${TOVAN_IMAGE_CLANG} ${TOVAN_IMAGE_CFLAGS} -MD -MF ${Object}.d -c ${Source} -o ${Object}
    DEPENDS ${Source}
    DEPFILE ${Object}.d
    COMMENT "IA-32 image: compiling ${Relative}"
    VERBATIM)
  list(APPEND TOVAN_IMAGE_OBJECTS ${Object})
  list(APPEND TOVAN_IMAGE_STACK_FILES ${TOVAN_IMAGE_DIR}/obj/${Stem}.su)
endforeach()

# lld-link fails on any undefined symbol; tovan-pe2te refuses imports,
# relocations and writable sections. Constants are merged into .text, so the
# image is one read-only, executable section. /driver only silences the
# warning that /align gives for non-driver images.
add_custom_command(
  OUTPUT ${TOVAN_IMAGE_PE} ${TOVAN_IMAGE_MAP}
  COMMAND ${TOVAN_IMAGE_LLD_LINK} /nologo /machine:x86 /driver /subsystem:efi_boot_service_driver
          /entry:DecompressPeimEntry /nodefaultlib /base:${TOVAN_IMAGE_BASE} /fixed /align:32 /filealign:32
          /merge:.rdata=.text /opt:ref /opt:icf /safeseh:no /map:${TOVAN_IMAGE_MAP}
          /out:${TOVAN_IMAGE_PE} ${TOVAN_IMAGE_OBJECTS}
  DEPENDS ${TOVAN_IMAGE_OBJECTS}
  COMMENT "IA-32 image: linking ${TOVAN_IMAGE_NAME}.efi at ${TOVAN_IMAGE_BASE}"
  VERBATIM)

add_custom_command(
  OUTPUT ${TOVAN_IMAGE_TE}
  COMMAND $<TARGET_FILE:tovan-pe2te> ${TOVAN_IMAGE_PE} ${TOVAN_IMAGE_TE}
  DEPENDS ${TOVAN_IMAGE_PE} tovan-pe2te
  COMMENT "IA-32 image: converting to ${TOVAN_IMAGE_NAME}.te"
  VERBATIM)

add_custom_command(
  OUTPUT ${TOVAN_IMAGE_REPORT}
  COMMAND $<TARGET_FILE:tovan-imagereport> --te ${TOVAN_IMAGE_TE} --pe ${TOVAN_IMAGE_PE}
          --map ${TOVAN_IMAGE_MAP} --objdump ${TOVAN_IMAGE_OBJDUMP} --out ${TOVAN_IMAGE_REPORT} ${TOVAN_IMAGE_STACK_FILES}
  DEPENDS ${TOVAN_IMAGE_TE} ${TOVAN_IMAGE_PE} ${TOVAN_IMAGE_MAP} ${TOVAN_IMAGE_STACK_FILES} tovan-imagereport
  COMMENT "IA-32 image: size report ${TOVAN_IMAGE_NAME}.size.txt"
  VERBATIM)

# The firmware file a platform's volume build takes: PEIM, depex TRUE, TE, name.
set(TOVAN_IMAGE_FFS ${TOVAN_IMAGE_DIR}/${TOVAN_IMAGE_NAME}.ffs)
add_custom_command(
  OUTPUT ${TOVAN_IMAGE_FFS}
  COMMAND $<TARGET_FILE:tovan-ffs> ${TOVAN_IMAGE_TE} ${TOVAN_IMAGE_FFS} --name ${TOVAN_IMAGE_NAME}
  DEPENDS ${TOVAN_IMAGE_TE} tovan-ffs
  COMMENT "IA-32 image: packaging ${TOVAN_IMAGE_NAME}.ffs"
  VERBATIM)

add_custom_target(tovan_image ALL DEPENDS ${TOVAN_IMAGE_TE} ${TOVAN_IMAGE_REPORT} ${TOVAN_IMAGE_FFS})
file(MAKE_DIRECTORY ${TOVAN_IMAGE_DIR}/obj)

# Where the other rooms (tests, tools) find the image.
set_property(GLOBAL PROPERTY TOVAN_IMAGE_TE ${TOVAN_IMAGE_TE})
set_property(GLOBAL PROPERTY TOVAN_IMAGE_PE ${TOVAN_IMAGE_PE})
set_property(GLOBAL PROPERTY TOVAN_IMAGE_MAP ${TOVAN_IMAGE_MAP})
set_property(GLOBAL PROPERTY TOVAN_IMAGE_FFS ${TOVAN_IMAGE_FFS})
# The compiler flags of the image, for anything that wants the decoder built alike.
set_property(GLOBAL PROPERTY TOVAN_IMAGE_CFLAGS ${TOVAN_IMAGE_CFLAGS})
