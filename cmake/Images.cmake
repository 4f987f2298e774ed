# SPDX-License-Identifier: BSD-2-Clause-Patent
# The module's TE images, one per architecture, built in the normal host
# build by calling clang and lld-link directly:
#
#   module sources + the architecture's services lookup
#     --clang, the row's target, freestanding--> .obj (+ .su stack usage)
#     --lld-link, fixed base, 4-byte alignment--> TovanDxeIplPeim.efi (+ .map)
#       or, for the rows linked by ld.lld (LINKER in cmake/Architectures.cmake):
#     --ld.lld, fixed base, cmake/ElfImage.ld.in--> TovanDxeIplPeim.elf (+ .map)
#     --tovan-pe2te--> TovanDxeIplPeim.te
#     --tovan-imagereport--> TovanDxeIplPeim.size.txt (bytes per section and function, stack)
#     --tovan-ffs--> TovanDxeIplPeim.ffs (PEIM file: depex TRUE, TE, user-interface name)
#
# One image per row of cmake/Architectures.cmake, in the row's folder: IA-32
# in ${CMAKE_BINARY_DIR}/image, X64 and AArch64 in image/X64 and
# image/AARCH64; each linked base is a cache variable, TOVAN_IMAGE_BASE_<ID>.
# Their decoder build (cmake/Decoder.cmake) is TOVAN_IMAGE_DECODER,
# size by default; the images of the other build are made too, under
# image/<build>/ (targets tovan_image_<build>, tovan_image_<arch>_<build>),
# for their own tests, and are not installed.
# The tools it runs (tovan-pe2te, tovan-imagereport, tovan-ffs in tools/)
# are named by target, so this file can be included before or after they are
# defined.

set(TOVAN_IMAGE_OPT "-Os" CACHE STRING "Optimisation flag of the images: -Os, -Oz, -O2, ...")
# At -Os clang lets the inline keyword raise a callee's inlining threshold
# from 75 to 325, which inlines the decoder's bit-input helpers at every use
# and makes the image about 2 KiB larger. The default holds inline-marked
# functions to the ordinary -Os threshold; empty restores clang's default.
set(TOVAN_IMAGE_INLINE_HINT_THRESHOLD "75" CACHE STRING
    "Inlining threshold of inline-marked functions in the images; empty: the compiler's default")

set(TOVAN_IMAGE_DECODER "size" CACHE STRING
    "Decoder build of the images: size (the tightest budgets) or speed (where a row offers it: SPEED_IMAGE)")
set_property(CACHE TOVAN_IMAGE_DECODER PROPERTY STRINGS size speed)
if(NOT TOVAN_IMAGE_DECODER MATCHES "^(size|speed)$")
  message(FATAL_ERROR "TOVAN_IMAGE_DECODER is size or speed, not '${TOVAN_IMAGE_DECODER}'")
endif()
if(TOVAN_IMAGE_DECODER STREQUAL "size")
  set(TOVAN_IMAGE_OTHER_DECODER speed)
else()
  set(TOVAN_IMAGE_OTHER_DECODER size)
endif()

find_program(TOVAN_IMAGE_CLANG NAMES clang-14 clang REQUIRED)
find_program(TOVAN_IMAGE_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(TOVAN_IMAGE_LLD NAMES ld.lld-14 ld.lld REQUIRED)
find_program(TOVAN_IMAGE_OBJDUMP NAMES llvm-objdump-14 llvm-objdump REQUIRED)

# Freestanding code (with the Microsoft ABI of each target for COFF objects): no
# exceptions, RTTI, stack protector or unwind tables, and no calls into a
# runtime library (-ffreestanding implies -fno-builtin; a memcpy or memset
# the compiler might still emit would fail the link).
set(TOVAN_IMAGE_COMMON_CFLAGS
    -std=c++17 ${TOVAN_IMAGE_OPT}
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fdata-sections
    -fstack-usage ${TOVAN_MODULE_WARNINGS})
if(NOT TOVAN_IMAGE_INLINE_HINT_THRESHOLD STREQUAL "")
  list(APPEND TOVAN_IMAGE_COMMON_CFLAGS -mllvm -inlinehint-threshold=${TOVAN_IMAGE_INLINE_HINT_THRESHOLD})
endif()

# tovan_check_image_base(Arch Value Variable): sets Variable to Value, an
# address in hexadecimal, as 0x and lower-case digits, or stops the configure
# step with the rule it breaks: the image runs where it is linked, so the
# base must be page-aligned and the image (the larger of its two decoder
# builds' byte budgets) must fit below the top of the architecture's
# address space.
function(tovan_check_image_base Arch Value Variable)
  tovan_architecture_field(${Arch} NAME Name)
  tovan_architecture_field(${Arch} WORD_BITS Bits)
  tovan_architecture_field(${Arch} BASE Default)
  tovan_architecture_field(${Arch} BYTE_BUDGET Budget)
  tovan_architecture_field(${Arch} SPEED_BYTE_BUDGET SpeedBudget)
  if(SpeedBudget GREATER Budget)
    set(Budget ${SpeedBudget})
  endif()
  math(EXPR Room "(${Budget} + 0xFFF) & ~0xFFF")
  math(EXPR Digits "${Bits} / 4")
  string(CONCAT Rule "the ${Name} image's linked base is a hexadecimal address (0x...) that is "
         "page-aligned (a multiple of 0x1000) and leaves the image's ${Room} bytes below the top "
         "of the ${Bits}-bit address space; the default is ${Default} "
         "(cmake --preset host -UTOVAN_IMAGE_BASE_${Arch} goes back to it)")
  set(Refusal "TOVAN_IMAGE_BASE_${Arch} is '${Value}':")
  if(NOT Value MATCHES "^0[xX]0*([0-9a-fA-F]*)$")
    message(FATAL_ERROR "${Refusal} not a hexadecimal address; ${Rule}")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" Hex)
  string(LENGTH "${Hex}" Length)
  if(Length GREATER Digits)
    message(FATAL_ERROR "${Refusal} wider than ${Bits} bits; ${Rule}")
  endif()
  # Two 32-bit halves, which CMake's 64-bit signed arithmetic holds.
  string(REPEAT "0" 16 Zeros)
  string(SUBSTRING "${Zeros}${Hex}" ${Length} 16 Padded)
  string(SUBSTRING "${Padded}" 0 8 High)
  string(SUBSTRING "${Padded}" 8 8 Low)
  math(EXPR High "0x${High}")
  math(EXPR Low "0x${Low}")
  math(EXPR Offset "${Low} & 0xFFF")
  if(NOT Offset EQUAL 0)
    message(FATAL_ERROR "${Refusal} not page-aligned; ${Rule}")
  endif()
  if(Bits EQUAL 32)
    set(TopHigh 0)
  else()
    set(TopHigh 0xFFFFFFFF)
  endif()
  math(EXPR End "${Low} + ${Room}")
  if(High GREATER TopHigh OR (High EQUAL TopHigh AND End GREATER 0x100000000))
    message(FATAL_ERROR "${Refusal} the image would not fit below the top; ${Rule}")
  endif()
  if(Hex STREQUAL "")
    set(Hex 0)
  endif()
  set(${Variable} 0x${Hex} PARENT_SCOPE)
endfunction()

# tovan_image_decoder(Arch Variable): the decoder build of the row's image,
# TOVAN_IMAGE_DECODER where the row offers the speed build (SPEED_IMAGE),
# else the size build.
function(tovan_image_decoder Arch Variable)
  tovan_architecture_field(${Arch} SPEED_IMAGE SpeedImage)
  if(SpeedImage)
    set(${Variable} ${TOVAN_IMAGE_DECODER} PARENT_SCOPE)
  else()
    set(${Variable} size PARENT_SCOPE)
  endif()
endfunction()

# tovan_add_te_image(Arch Target Build [UNDER Name] [DIR Dir BASE Base]
#                    [SERVICES_REGISTER Register]):
# builds the image of one row of the architecture table with decoder build
# Build; Arch is the row's ID, Target the custom target. Without UNDER or
# DIR it is the image of the build, linked at TOVAN_IMAGE_BASE_<Arch>,
# installed and named by global properties. With UNDER, an image of the
# other build, in the row's folder under image/Name/; with DIR and BASE, an
# image of the build linked at Base in Dir, for a layout of its own (the
# boot flashes). SERVICES_REGISTER overrides the build's choice of the
# lookup's register, where the row offers one (with UNDER: the images of
# the other choices, under image/<register>/, for the emulator's tests).
# Either sets TovanImageFfs in the caller to its .ffs.
function(tovan_add_te_image Arch Target Build)
  cmake_parse_arguments(PARSE_ARGV 3 Image "" "UNDER;DIR;BASE;SERVICES_REGISTER" "")
  foreach(Field NAME TRIPLE LINKER LINK_MACHINE LOOKUP STRICT_ALIGNMENT CFLAGS LINKFLAGS)
    tovan_architecture_field(${Arch} ${Field} Row_${Field})
  endforeach()
  set(Base ${TOVAN_IMAGE_BASE_${Arch}})
  set(Under "${Image_UNDER}")
  if(Under)
    tovan_architecture_field(${Arch} FOLDER Folder)
    get_filename_component(Dir ${CMAKE_BINARY_DIR}/image/${Under}/${Folder} ABSOLUTE)
    if(NOT Image_SERVICES_REGISTER)
      string(APPEND Row_NAME " (${Build})")
    endif()
  elseif(Image_DIR)
    set(Dir ${Image_DIR})
    set(Base ${Image_BASE})
    set(Under own)
    string(APPEND Row_NAME " (at ${Base})")
  else()
    tovan_architecture_image_dir(${Arch} Dir)
  endif()
  set(Lookup ${TOVAN_MODULE_DIR}/${Row_LOOKUP})
  set(Linkflags ${Row_LINKFLAGS})
  if(Row_LINKER STREQUAL "lld-link")
    list(APPEND Linkflags /fixed)
  endif()
  set(Name TovanDxeIplPeim)
  set(Te ${Dir}/${Name}.te)
  if(Row_LINKER STREQUAL "ld.lld")
    set(Linked ${Dir}/${Name}.elf)
  else()
    set(Linked ${Dir}/${Name}.efi)
  endif()
  get_filename_component(LinkedName ${Linked} NAME)
  set(Map ${Dir}/${Name}.map)
  set(Report ${Dir}/${Name}.size.txt)
  set(Ffs ${Dir}/${Name}.ffs)
  set(Cflags --target=${Row_TRIPLE} ${TOVAN_IMAGE_COMMON_CFLAGS} ${Row_CFLAGS})
  tovan_architecture_field(${Arch} SERVICES_REGISTER Register)
  if(NOT Register STREQUAL "")
    set(Register ${TOVAN_IMAGE_SERVICES_REGISTER_${Arch}})
    if(Image_SERVICES_REGISTER)
      set(Register ${Image_SERVICES_REGISTER})
      string(APPEND Row_NAME " (${Register})")
    endif()
    list(APPEND Cflags -DTOVAN_SERVICES_REGISTER=${Register})
  endif()
  # No unaligned access: the decoder's word helpers keep to aligned words
  # (decompress/Words.h); the row's flags keep the compiler's code so.
  if(Row_STRICT_ALIGNMENT)
    list(APPEND Cflags -DTOVAN_STRICT_ALIGNMENT=1)
  endif()

  # The decoder and the module with the architecture's lookup, in the
  # image's decoder build; ${Target}_decoder carries that build.
  tovan_add_decoder(${Target}_decoder BUILD ${Build} MODULE SOURCES ${Lookup}
                    COMPILER ${TOVAN_IMAGE_CLANG} OPTIONS ${Cflags} OBJECT_DIR ${Dir}/obj
                    OBJECT_SUFFIX .obj COMMENT "${Row_NAME} image")
  set(Objects ${${Target}_decoder_OBJECTS})
  set(StackFiles ${${Target}_decoder_STACK_FILES})

  # lld-link fails on any undefined symbol; tovan-pe2te refuses imports,
  # relocations and writable sections. Constants are merged into .text, so
  # the image is one read-only, executable section. /driver only silences
  # the warning that /align gives for non-driver images.
  #
  # A TE image keeps everything from the section table on, so the room that
  # lld-link leaves between the headers and the first section costs image
  # bytes. It reserves a section header for every output section it sets up
  # before dropping the empty ones: .text, .data (the objects' empty .data
  # and .bss) and .reloc (always, even with /fixed). Merging .data into
  # .text drops one of them (the image tests check that the merged data
  # groups in the map stay empty); .reloc cannot be merged. A 4-byte
  # alignment (file and section alike, so that file offsets equal RVAs) lets
  # the code follow the headers directly and end without padding. A smaller
  # DOS stub (/stub) would only move StrippedSize, not the size of the TE
  # image.
  if(Row_LINKER STREQUAL "ld.lld")
    # ld.lld fails on any undefined symbol too; the map keeps the linked
    # (mangled) names, which the -fstack-usage files use.
    set(Script ${Dir}/image.ld)
    set(BASE ${Base})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/ElfImage.ld.in ${Script} @ONLY)
    # Run beside the image with relative paths, so that the map (installed)
    # names the objects and not the build tree they were made in.
    set(RelativeObjects "")
    foreach(Object ${Objects})
      file(RELATIVE_PATH Relative ${Dir} ${Object})
      list(APPEND RelativeObjects ${Relative})
    endforeach()
    add_custom_command(
      OUTPUT ${Linked} ${Map}
      COMMAND ${TOVAN_IMAGE_LLD} -T image.ld -static --no-pie -nostdlib --gc-sections --icf=all
              --no-demangle -Map=${Name}.map ${Linkflags} ${RelativeObjects} -o ${LinkedName}
      WORKING_DIRECTORY ${Dir}
      DEPENDS ${Objects} ${Script}
      COMMENT "${Row_NAME} image: linking ${Name}.elf at ${Base}"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${Linked} ${Map}
      COMMAND ${TOVAN_IMAGE_LLD_LINK} /nologo /machine:${Row_LINK_MACHINE} /driver /subsystem:efi_boot_service_driver
              /entry:DecompressPeimEntry /nodefaultlib /base:${Base} ${Linkflags} /align:4 /filealign:4
              /merge:.rdata=.text /merge:.data=.text /opt:ref /opt:icf /map:${Map} /out:${Linked} ${Objects}
      DEPENDS ${Objects}
      COMMENT "${Row_NAME} image: linking ${Name}.efi at ${Base}"
      VERBATIM)
  endif()

  add_custom_command(
    OUTPUT ${Te}
    COMMAND $<TARGET_FILE:tovan-pe2te> ${Linked} ${Te}
    DEPENDS ${Linked} tovan-pe2te
    COMMENT "${Row_NAME} image: converting to ${Name}.te"
    VERBATIM)

  # Run beside the image, so that the report (installed with it) names the
  # files and not the build tree they were made in.
  add_custom_command(
    OUTPUT ${Report}
    COMMAND $<TARGET_FILE:tovan-imagereport> --te ${Name}.te --linked ${LinkedName} --map ${Name}.map
            --objdump ${TOVAN_IMAGE_OBJDUMP} --out ${Report} ${StackFiles}
    WORKING_DIRECTORY ${Dir}
    DEPENDS ${Te} ${Linked} ${Map} ${StackFiles} tovan-imagereport
    COMMENT "${Row_NAME} image: size report ${Name}.size.txt"
    VERBATIM)

  # The firmware file a platform's volume build takes: PEIM, depex TRUE, TE, name.
  add_custom_command(
    OUTPUT ${Ffs}
    COMMAND $<TARGET_FILE:tovan-ffs> ${Te} ${Ffs} --name ${Name} -f
    DEPENDS ${Te} tovan-ffs
    COMMENT "${Row_NAME} image: packaging ${Name}.ffs"
    VERBATIM)

  add_custom_target(${Target} ALL DEPENDS ${Te} ${Report} ${Ffs})
  set(TovanImageFfs ${Ffs} PARENT_SCOPE)
  if(Under)
    return()
  endif()

  # Installed under share/tovan/<arch>/, where `tovan --image <arch>` looks
  # from the tool's own directory.
  string(TOLOWER ${Arch} ArchDir)
  install(FILES ${Te} ${Ffs} ${Map} ${Report} DESTINATION ${CMAKE_INSTALL_DATADIR}/tovan/${ArchDir}
          COMPONENT firmware)

  # Where the other rooms (tests, tools) find the image.
  set_property(GLOBAL PROPERTY TOVAN_IMAGE_TE_${Arch} ${Te})
  set_property(GLOBAL PROPERTY TOVAN_IMAGE_LINKED_${Arch} ${Linked})
  set_property(GLOBAL PROPERTY TOVAN_IMAGE_MAP_${Arch} ${Map})
  set_property(GLOBAL PROPERTY TOVAN_IMAGE_FFS_${Arch} ${Ffs})
  # The compiler flags of the image, for anything that wants the decoder
  # built alike (with tovan_add_decoder, which adds the build and the includes).
  set_property(GLOBAL PROPERTY TOVAN_IMAGE_CFLAGS_${Arch} ${Cflags})
endfunction()

set(TOVAN_IMAGE_DIR ${CMAKE_BINARY_DIR}/image)
set(TOVAN_IMAGE_TARGETS "")
set(TOVAN_OTHER_IMAGE_TARGETS "")
# The images of a row's other choices of services register, not installed.
set(TOVAN_REGISTER_IMAGE_TARGETS "")
# For scripts: one line per image, tab-separated: the row's ID and NAME, the
# image's path in the build without its extension, the row's CODE_NAME, the
# images' decoder build, the path of the other build's image, the row's
# default base and its BYTE_BUDGET, STACK_BUDGET, SPEED_BYTE_BUDGET and
# SPEED_STACK_BUDGET.
set(TovanImageList "")
foreach(Arch ${TOVAN_ARCHITECTURES})
  tovan_architecture_field(${Arch} BASE DefaultBase)
  tovan_architecture_field(${Arch} NAME Name)
  set(TOVAN_IMAGE_BASE_${Arch} ${DefaultBase} CACHE STRING
      "Linked base address of the ${Name} image (page-aligned); the TE header then lies at base + StrippedSize - 40")
  tovan_check_image_base(${Arch} "${TOVAN_IMAGE_BASE_${Arch}}" TOVAN_IMAGE_BASE_${Arch})
  # The reference image's target keeps its plain name.
  if(Arch STREQUAL TOVAN_REFERENCE_ARCHITECTURE)
    set(Target tovan_image)
  else()
    string(TOLOWER tovan_image_${Arch} Target)
  endif()
  tovan_image_decoder(${Arch} Build)
  tovan_add_te_image(${Arch} ${Target} ${Build})
  list(APPEND TOVAN_IMAGE_TARGETS ${Target})
  # The other build's image only where the row offers both.
  tovan_architecture_field(${Arch} SPEED_IMAGE SpeedImage)
  set(OtherStem "")
  if(SpeedImage)
    tovan_add_te_image(${Arch} ${Target}_${TOVAN_IMAGE_OTHER_DECODER} ${TOVAN_IMAGE_OTHER_DECODER}
                       UNDER ${TOVAN_IMAGE_OTHER_DECODER})
    list(APPEND TOVAN_OTHER_IMAGE_TARGETS ${Target}_${TOVAN_IMAGE_OTHER_DECODER})
    tovan_architecture_field(${Arch} FOLDER Folder)
    file(RELATIVE_PATH OtherStem ${CMAKE_BINARY_DIR}
         ${CMAKE_BINARY_DIR}/image/${TOVAN_IMAGE_OTHER_DECODER}/${Folder}/TovanDxeIplPeim)
  endif()
  tovan_architecture_field(${Arch} SERVICES_REGISTER_CHOICES Choices)
  foreach(Choice ${Choices})
    if(NOT Choice STREQUAL TOVAN_IMAGE_SERVICES_REGISTER_${Arch})
      tovan_add_te_image(${Arch} ${Target}_${Choice} ${Build} UNDER ${Choice} SERVICES_REGISTER ${Choice})
      list(APPEND TOVAN_REGISTER_IMAGE_TARGETS ${Target}_${Choice})
    endif()
  endforeach()
  get_property(Te GLOBAL PROPERTY TOVAN_IMAGE_TE_${Arch})
  file(RELATIVE_PATH Stem ${CMAKE_BINARY_DIR} ${Te})
  string(REGEX REPLACE "\\.te$" "" Stem ${Stem})
  set(Row "${Arch}\t${Name}\t${Stem}")
  tovan_architecture_field(${Arch} CODE_NAME Field)
  string(APPEND Row "\t${Field}\t${Build}\t${OtherStem}\t${DefaultBase}")
  foreach(Budget BYTE_BUDGET STACK_BUDGET SPEED_BYTE_BUDGET SPEED_STACK_BUDGET)
    tovan_architecture_field(${Arch} ${Budget} Field)
    string(APPEND Row "\t${Field}")
  endforeach()
  string(APPEND TovanImageList "${Row}\n")
endforeach()
file(CONFIGURE OUTPUT ${TOVAN_IMAGE_DIR}/images.tsv CONTENT "${TovanImageList}")

# The reference image under its plain names, for the rooms that want it.
foreach(Kind TE LINKED MAP FFS CFLAGS)
  get_property(Value GLOBAL PROPERTY TOVAN_IMAGE_${Kind}_${TOVAN_REFERENCE_ARCHITECTURE})
  set_property(GLOBAL PROPERTY TOVAN_IMAGE_${Kind} ${Value})
endforeach()
