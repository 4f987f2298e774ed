# SPDX-License-Identifier: BSD-2-Clause-Patent
# The boot stand-in and the flash it boots, per architecture, built in the
# host build by calling clang, ld.lld and the project's own tools:
#
#   boot/core + the architecture's part --clang, <arch>-unknown-none-elf--> objects
#     --ld.lld, the part's linker script--> boot.elf --llvm-objcopy--> boot.bin
#
#   inner volume (tovan-fv volume, erase polarity 1), files with data checksums:
#     code.ffs    raw: the .text of tovan-pe2te, a few hundred KB of real code
#     image.ffs   free-form: a raw section holding the architecture's TE image
#     stored.ffs  free-form: an EFI_NOT_COMPRESSED section (tovan --store) of LICENSE
#   --tovan-fv section fv-image--> --tovan compress (standard)--> fvimage.ffs (type 0x0B)
#   tovan-fv digest of the inner volume --> digest.ffs (free-form, raw section)
#
#   outer volume (tovan-fv volume --base): the module's .ffs pinned so its TE
#   image lies at its linked address behind a pad file, digest.ffs, fvimage.ffs
#   (when TOVAN_IMAGE_BASE_<ARCH> is not the volume's base, the flash takes
#   an image of its own linked there, built in <folder>/image/)
#   --tovan-fv flash--> flash.bin: the outer volume and boot.bin at their offsets
#
# The flash lands in ${CMAKE_BINARY_DIR}/boot/<folder>/flash.bin and its
# path in the global property TOVAN_BOOT_FLASH_<ARCH>.

find_program(TOVAN_BOOT_LLD NAMES ld.lld-14 ld.lld REQUIRED)
find_program(TOVAN_BOOT_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)

# The file names of the flash, shared with the stand-in (boot/core/Dispatch.cpp).
set(TOVAN_BOOT_DIGEST_GUID 0606F5D7-06FB-4C71-BC28-26AE3EEB8F88)
set(TOVAN_BOOT_FV_IMAGE_GUID 1F4E72C1-BC64-4AE4-B896-A4E95B6AD8B3)
set(TOVAN_BOOT_CODE_GUID 7E4177CF-EEF7-4709-99EF-453CEAFBCD5E)
set(TOVAN_BOOT_IMAGE_GUID DEF5210E-88D2-4B96-9F4C-722228CF93EE)
set(TOVAN_BOOT_STORED_GUID E93CEED5-E800-4AD0-894A-3FA0BF397AE9)

set(TOVAN_BOOT_COMMON_CFLAGS
    -std=c++17 -O2 -ffreestanding -fno-builtin -nostdlib -fno-pic -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    ${TOVAN_MODULE_WARNINGS} -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/include)

# tovan_add_boot_stand_in(Arch Dir TRIPLE t LINKER_SCRIPT ld SOURCES ... [CFLAGS ...])
# Compiles the core and the given sources, links them with the script and
# sets Bin in the caller to the flat binary.
function(tovan_add_boot_stand_in Arch Dir)
  cmake_parse_arguments(PARSE_ARGV 2 Boot "" "TRIPLE;LINKER_SCRIPT" "SOURCES;CFLAGS")
  set(Cflags --target=${Boot_TRIPLE} ${TOVAN_BOOT_COMMON_CFLAGS} ${Boot_CFLAGS})
  file(MAKE_DIRECTORY ${Dir}/obj)
  set(Objects "")
  foreach(Source core/Console.cpp core/CompilerSupport.cpp core/Services.cpp
                 core/FirmwareVolume.cpp core/Dispatch.cpp ${Boot_SOURCES})
    set(Path ${CMAKE_SOURCE_DIR}/boot/${Source})
    string(REGEX REPLACE "[/.]" "_" Stem ${Source})
    set(Object ${Dir}/obj/${Stem}.o)
    add_custom_command(
      OUTPUT ${Object}
      COMMAND ${TOVAN_IMAGE_CLANG} ${Cflags} -MD -MF ${Object}.d -c ${Path} -o ${Object}
      DEPENDS ${Path}
      DEPFILE ${Object}.d
      COMMENT "${Arch} boot: compiling ${Source}"
      VERBATIM)
    list(APPEND Objects ${Object})
  endforeach()
  add_custom_command(
    OUTPUT ${Dir}/boot.elf ${Dir}/boot.map
    COMMAND ${TOVAN_BOOT_LLD} -T ${Boot_LINKER_SCRIPT} -static -nostdlib --gc-sections
            -Map=${Dir}/boot.map ${Objects} -o ${Dir}/boot.elf
    DEPENDS ${Objects} ${Boot_LINKER_SCRIPT}
    COMMENT "${Arch} boot: linking boot.elf"
    VERBATIM)
  add_custom_command(
    OUTPUT ${Dir}/boot.bin
    COMMAND ${TOVAN_BOOT_OBJCOPY} -O binary ${Dir}/boot.elf ${Dir}/boot.bin
    DEPENDS ${Dir}/boot.elf
    COMMENT "${Arch} boot: boot.bin"
    VERBATIM)
  set(Bin ${Dir}/boot.bin PARENT_SCOPE)
endfunction()

# tovan_add_boot_flash(Arch Dir Target STAND_IN bin FLASH_BASE a FLASH_SIZE n
#                      VOLUME_OFFSET o VOLUME_SIZE n STAND_IN_OFFSET o)
# The flash of the architecture's image (the row's .ffs) and stand-in.
function(tovan_add_boot_flash Arch Dir Target)
  cmake_parse_arguments(PARSE_ARGV 3 Flash ""
                        "STAND_IN;FLASH_BASE;FLASH_SIZE;VOLUME_OFFSET;VOLUME_SIZE;STAND_IN_OFFSET" "")
  get_property(Te GLOBAL PROPERTY TOVAN_IMAGE_TE_${Arch})
  get_property(Ffs GLOBAL PROPERTY TOVAN_IMAGE_FFS_${Arch})
  set(Fv $<TARGET_FILE:tovan-fv>)
  set(Tovan $<TARGET_FILE:tovan>)
  set(W ${Dir}/work)
  file(MAKE_DIRECTORY ${W})
  math(EXPR VolumeBase "${Flash_FLASH_BASE} + ${Flash_VOLUME_OFFSET}" OUTPUT_FORMAT HEXADECIMAL)
  # The image runs where it is linked, at the start of the outer volume. An
  # image linked elsewhere (TOVAN_IMAGE_BASE_<Arch> moved for a platform)
  # cannot lie in this layout, so the flash takes an image of its own,
  # linked at the volume's base.
  if(NOT TOVAN_IMAGE_BASE_${Arch} STREQUAL VolumeBase)
    tovan_image_decoder(${Arch} Build)
    tovan_add_te_image(${Arch} ${Target}_image ${Build} DIR ${Dir}/image BASE ${VolumeBase})
    set(Ffs ${TovanImageFfs})
  endif()
  add_custom_command(
    OUTPUT ${W}/code.ffs ${W}/image.ffs ${W}/stored.ffs
    COMMAND ${TOVAN_BOOT_OBJCOPY} -O binary --only-section=.text $<TARGET_FILE:tovan-pe2te> ${W}/code.bin
    COMMAND ${Fv} file -f -t raw -g ${TOVAN_BOOT_CODE_GUID} --checksum -o ${W}/code.ffs ${W}/code.bin
    COMMAND ${Fv} section -f -t raw -o ${W}/image.sec ${Te}
    COMMAND ${Fv} file -f -t freeform -g ${TOVAN_BOOT_IMAGE_GUID} --checksum -o ${W}/image.ffs ${W}/image.sec
    COMMAND ${Tovan} compress -f -q --store -o ${W}/stored.sec ${CMAKE_SOURCE_DIR}/LICENSE
    COMMAND ${Fv} file -f -t freeform -g ${TOVAN_BOOT_STORED_GUID} --checksum -o ${W}/stored.ffs ${W}/stored.sec
    DEPENDS tovan-pe2te tovan-fv tovan ${Te} ${CMAKE_SOURCE_DIR}/LICENSE
    COMMENT "${Arch} boot: the inner volume's files"
    VERBATIM)
  add_custom_command(
    OUTPUT ${W}/inner.fv ${W}/digest.ffs ${W}/fvimage.ffs
    COMMAND ${Fv} volume -f -o ${W}/inner.fv ${W}/code.ffs ${W}/image.ffs ${W}/stored.ffs
    COMMAND ${Fv} digest -f -o ${W}/digest.bin ${W}/inner.fv
    COMMAND ${Fv} section -f -t raw -o ${W}/digest.sec ${W}/digest.bin
    COMMAND ${Fv} file -f -t freeform -g ${TOVAN_BOOT_DIGEST_GUID} -o ${W}/digest.ffs ${W}/digest.sec
    COMMAND ${Fv} section -f -t fv-image -o ${W}/inner.sec ${W}/inner.fv
    COMMAND ${Tovan} compress -f -q -o ${W}/compressed.sec ${W}/inner.sec
    COMMAND ${Fv} file -f -t fv-image -g ${TOVAN_BOOT_FV_IMAGE_GUID} -o ${W}/fvimage.ffs ${W}/compressed.sec
    DEPENDS ${W}/code.ffs ${W}/image.ffs ${W}/stored.ffs tovan-fv tovan
    COMMENT "${Arch} boot: the inner volume, compressed, and its digests"
    VERBATIM)
  add_custom_command(
    OUTPUT ${Dir}/flash.bin ${Dir}/outer.fv
    COMMAND ${Fv} volume -f --base ${VolumeBase} --size ${Flash_VOLUME_SIZE} -o ${Dir}/outer.fv
            ${Ffs} ${W}/digest.ffs ${W}/fvimage.ffs
    COMMAND ${Fv} flash -f --size ${Flash_FLASH_SIZE} -o ${Dir}/flash.bin
            ${Flash_VOLUME_OFFSET}:${Dir}/outer.fv ${Flash_STAND_IN_OFFSET}:${Flash_STAND_IN}
    DEPENDS ${Ffs} ${W}/digest.ffs ${W}/fvimage.ffs ${Flash_STAND_IN} tovan-fv
    COMMENT "${Arch} boot: flash.bin"
    VERBATIM)
  add_custom_target(${Target} ALL DEPENDS ${Dir}/flash.bin)
  set_property(GLOBAL PROPERTY TOVAN_BOOT_FLASH_${Arch} ${Dir}/flash.bin)
endfunction()
