# SPDX-License-Identifier: BSD-2-Clause-Patent
# The module's architectures, one row each, and the header that hands the
# rows to the C++ side (TovanArchitectures.h, target tovan_architectures).
# The image builds (cmake/Images.cmake), the image tests, tovan-pe2te,
# tovan-imagereport, the emulator and scripts/build.sh all take what they
# know of an architecture from here.
#
# Adding an architecture means: its services lookup in the module folder,
# its part of the emulator (emulator/Architecture<CODE_NAME>.cpp, listed in
# ArchitecturePartFor), and one row below.
#
# A row's fields:
#   NAME          as messages and reports print it
#   CODE_NAME     in C++ names and test names
# (The ID in lower case, "ia32", is the name the tools take and the image's
# folder under share/tovan/ when installed.)
#   MACHINE       the PE and TE header's machine value
#   ELF_MACHINE   the ELF header's e_machine of the same code (an image linked by
#                 ld.lld is converted by tovan-pe2te from ELF)
#   THUMB         ON: code addresses carry the Thumb bit (bit 0 set: Thumb state), in
#                 the entry point and in the function pointers the image publishes
#   WORD_BITS     width of UINTN, pointers and EFI_STATUS
#   TRIPLE        clang's target
#   LINKER        lld-link: a PE image (COFF objects, the target's Microsoft ABI,
#                 which is the UEFI one); ld.lld: an ELF executable, linked at the
#                 base with room for the TE headers in front of the code
#                 (cmake/ElfImage.ld), for machines lld-link cannot link in place
#   LINK_MACHINE  lld-link's /machine (lld-link rows only)
#   BASE          the default linked base (page-aligned), cache variable TOVAN_IMAGE_BASE_<ID>
#   LOOKUP        the services lookup, in the module folder
#   SERVICES_REGISTER  optional, for a lookup that leaves the platform a choice of
#                 where the Foundation keeps the services pointer: the default
#                 register, handed to the lookup as TOVAN_SERVICES_REGISTER and to
#                 the emulator's part (the build's choice: cache variable
#                 TOVAN_IMAGE_SERVICES_REGISTER_<ID>); SERVICES_REGISTER_CHOICES
#                 lists the registers the lookup and the emulator take. RISC-V:
#                 the scratch CSR that points at the Foundation's context, mscratch
#                 where PEI runs in machine mode, sscratch in supervisor mode
#   FOLDER        the image's folder under image/ in the build
#   BYTE_BUDGET   the most bytes the TE image may have
#   STACK_BUDGET  the most stack one call into the image may use
#   SPEED_BYTE_BUDGET, SPEED_STACK_BUDGET  the same for the image with the
#                 decoder's speed build (TOVAN_IMAGE_DECODER, cmake/Images.cmake)
#   SPEED_IMAGE   optional, OFF when not given: ON offers the decoder's speed build
#                 for the image (TOVAN_IMAGE_DECODER=speed, and the other build's
#                 image beside the default one). A row turns it on only where
#                 bench/run.sh shows that build at least 15% faster than the size
#                 build with the image's flags; elsewhere the host alone keeps it.
#                 None does today (docs/images.md): with the IA-32 image's flags
#                 the speed build decodes code 0-7% faster than the size build
#                 (small sections 9-15%), with the X64 image's 1-10% (11-21%),
#                 and the AArch64 and ARM images' flags have no benchmark on an
#                 x86 machine.
#   STRICT_ALIGNMENT  ON: the image makes no unaligned access (a platform may run PEI
#                 with alignment checking on, or with the MMU off, where every
#                 unaligned access faults); the emulator fails a run on any. OFF:
#                 unaligned loads are the machine's own business (x86)
#   RETURN_ADDRESS_BYTES  what a call pushes on the stack (0: the return address stays
#                 in a register or the callee's frame)
#   CALLS, JUMPS  the disassembler's mnemonics of direct calls and of jumps (tail calls)
#   PC_HIGH       optional: the disassembler's mnemonic that puts the pc plus an upper
#                 immediate in a register, completed by a call or jump through that
#                 register with a low offset (RISC-V's auipc); the image report joins
#                 the two into the callee's address. Empty where a call holds its target
#   CFLAGS, LINKFLAGS  the image's own compiler and linker flags

set(TOVAN_ARCHITECTURES "")

# tovan_architecture(ID field value ...): one row of the table.
function(tovan_architecture Id)
  set(Single NAME CODE_NAME MACHINE ELF_MACHINE THUMB WORD_BITS TRIPLE LINKER LINK_MACHINE BASE
             LOOKUP FOLDER BYTE_BUDGET STACK_BUDGET SPEED_BYTE_BUDGET SPEED_STACK_BUDGET
             STRICT_ALIGNMENT RETURN_ADDRESS_BYTES)
  set(Optional SPEED_IMAGE SERVICES_REGISTER PC_HIGH)
  set(Lists CALLS JUMPS CFLAGS LINKFLAGS SERVICES_REGISTER_CHOICES)
  cmake_parse_arguments(PARSE_ARGV 1 Row "" "${Single};${Optional}" "${Lists}")
  if(Row_LINKER STREQUAL "ld.lld")
    set(Row_LINK_MACHINE "")
  elseif(NOT Row_LINKER STREQUAL "lld-link")
    message(FATAL_ERROR "architecture ${Id}: LINKER is lld-link or ld.lld, not '${Row_LINKER}'")
  endif()
  foreach(Field ${Single})
    if(NOT DEFINED Row_${Field})
      message(FATAL_ERROR "architecture ${Id}: no ${Field}")
    endif()
  endforeach()
  if(NOT DEFINED Row_SPEED_IMAGE)
    set(Row_SPEED_IMAGE OFF)
  endif()
  foreach(Field ${Single} ${Optional} ${Lists})
    set_property(GLOBAL PROPERTY TOVAN_ARCHITECTURE_${Id}_${Field} "${Row_${Field}}")
  endforeach()
  set(TOVAN_ARCHITECTURES ${TOVAN_ARCHITECTURES} ${Id} PARENT_SCOPE)
endfunction()

# tovan_architecture_field(ID FIELD VARIABLE): one field of a row.
function(tovan_architecture_field Id Field Variable)
  get_property(Value GLOBAL PROPERTY TOVAN_ARCHITECTURE_${Id}_${Field})
  set(${Variable} "${Value}" PARENT_SCOPE)
endfunction()

# tovan_architecture_image_dir(ID VARIABLE): the folder of the architecture's
# image in the build.
function(tovan_architecture_image_dir Id Variable)
  tovan_architecture_field(${Id} FOLDER Folder)
  get_filename_component(Dir ${CMAKE_BINARY_DIR}/image/${Folder} ABSOLUTE)
  set(${Variable} ${Dir} PARENT_SCOPE)
endfunction()

# IA-32 is the reference (the first row): its image keeps the plain image/
# folder and target name. Its IDT-based lookup is x86 code, as X64's; both
# images leave the SSE state alone.
tovan_architecture(IA32
  NAME IA-32 CODE_NAME Ia32 MACHINE 0x014C ELF_MACHINE 3 THUMB OFF WORD_BITS 32
  TRIPLE i686-pc-windows-msvc LINKER lld-link LINK_MACHINE x86 BASE 0xFFF00000 LOOKUP LocatePeiServicesIa32.cpp
  FOLDER . BYTE_BUDGET 4096 STACK_BUDGET 512
  SPEED_BYTE_BUDGET 8192 SPEED_STACK_BUDGET 1024 STRICT_ALIGNMENT OFF
  RETURN_ADDRESS_BYTES 4 CALLS calll JUMPS jmp jmpl
  CFLAGS -mno-mmx -mno-sse LINKFLAGS /safeseh:no)
tovan_architecture(X64
  NAME X64 CODE_NAME X64 MACHINE 0x8664 ELF_MACHINE 62 THUMB OFF WORD_BITS 64
  TRIPLE x86_64-pc-windows-msvc LINKER lld-link LINK_MACHINE x64 BASE 0xFFF00000 LOOKUP LocatePeiServicesX64.cpp
  FOLDER X64 BYTE_BUDGET 5120 STACK_BUDGET 1024
  SPEED_BYTE_BUDGET 10240 SPEED_STACK_BUDGET 2048 STRICT_ALIGNMENT OFF
  RETURN_ADDRESS_BYTES 8 CALLS callq JUMPS jmp jmpq
  CFLAGS -mno-mmx -mno-sse)
# lld-link refuses /fixed for arm64 (and writes base relocations): the
# image is an ELF executable, as ARM's. Without frame pointers and with X18,
# the platform register, left alone, as the Microsoft arm64 target builds it.
tovan_architecture(AARCH64
  NAME AArch64 CODE_NAME AArch64 MACHINE 0xAA64 ELF_MACHINE 183 THUMB OFF WORD_BITS 64
  TRIPLE aarch64-none-elf LINKER ld.lld BASE 0x00100000 LOOKUP LocatePeiServicesAArch64.cpp
  FOLDER AARCH64 BYTE_BUDGET 5120 STACK_BUDGET 1024
  SPEED_BYTE_BUDGET 10240 SPEED_STACK_BUDGET 2048 STRICT_ALIGNMENT ON
  RETURN_ADDRESS_BYTES 0 CALLS bl blr JUMPS b br
  CFLAGS -fomit-frame-pointer -ffixed-x18 -mstrict-align)
# 32-bit ARM, Thumb-2 code with the AAPCS soft-float convention. lld-link
# cannot link it in place (it refuses a fixed base and writes machine
# 0x01C4), so it is an ELF executable. clang's thumbv7a target may give A32
# code: the Thumb state is asked for with -mthumb.
tovan_architecture(ARM
  NAME ARM CODE_NAME Arm MACHINE 0x01C2 ELF_MACHINE 40 THUMB ON WORD_BITS 32
  TRIPLE armv7a-none-eabi LINKER ld.lld BASE 0x00100000 LOOKUP LocatePeiServicesArm.cpp
  FOLDER ARM BYTE_BUDGET 4096 STACK_BUDGET 512
  SPEED_BYTE_BUDGET 8192 SPEED_STACK_BUDGET 1024 STRICT_ALIGNMENT ON
  RETURN_ADDRESS_BYTES 0 CALLS bl blx JUMPS b b.w
  CFLAGS -mthumb -mfloat-abi=soft -fno-pic -mno-unaligned-access)
# RISC-V 64 in machine mode, the standard calling convention (lp64, no
# floating point), code of any address (medany). LLVM writes no RISC-V COFF,
# so it is an ELF executable. Machine-mode code cannot rely on a trap handler
# emulating misaligned accesses: strict alignment (clang's default for the
# target; -mno-unaligned-access only where the compiler has it). No small-data
# section: clang would put constants in a writable .sdata otherwise. The
# services pointer is behind mscratch by default; a platform running PEI in
# supervisor mode builds with sscratch.
tovan_architecture(RISCV64
  NAME "RISC-V 64" CODE_NAME RiscV64 MACHINE 0x5064 ELF_MACHINE 243 THUMB OFF WORD_BITS 64
  TRIPLE riscv64-unknown-elf LINKER ld.lld BASE 0x20100000 LOOKUP LocatePeiServicesRiscV64.cpp
  SERVICES_REGISTER mscratch SERVICES_REGISTER_CHOICES mscratch sscratch
  FOLDER RISCV64 BYTE_BUDGET 6144 STACK_BUDGET 1024
  SPEED_BYTE_BUDGET 12288 SPEED_STACK_BUDGET 2048 STRICT_ALIGNMENT ON
  RETURN_ADDRESS_BYTES 0 CALLS jal jalr JUMPS j jr PC_HIGH auipc
  CFLAGS -march=rv64imac -mabi=lp64 -mcmodel=medany -fno-pic -msmall-data-limit=0)

# The first row is the reference architecture.
list(GET TOVAN_ARCHITECTURES 0 TOVAN_REFERENCE_ARCHITECTURE)

# The rows as C++ constants.
set(TOVAN_ARCHITECTURE_ROWS "")
set(TOVAN_ARCHITECTURE_NAMES "")
foreach(Id ${TOVAN_ARCHITECTURES})
  foreach(Field NAME CODE_NAME MACHINE ELF_MACHINE THUMB WORD_BITS LINKER FOLDER BYTE_BUDGET
                STACK_BUDGET SPEED_BYTE_BUDGET SPEED_STACK_BUDGET STRICT_ALIGNMENT RETURN_ADDRESS_BYTES
                CALLS JUMPS PC_HIGH SERVICES_REGISTER SERVICES_REGISTER_CHOICES)
    tovan_architecture_field(${Id} ${Field} ${Field})
  endforeach()
  foreach(Flag THUMB STRICT_ALIGNMENT)
    if(${Flag})
      set(${Flag} true)
    else()
      set(${Flag} false)
    endif()
  endforeach()
  if(FOLDER STREQUAL ".")
    set(STEM TovanDxeIplPeim)
  else()
    set(STEM ${FOLDER}/TovanDxeIplPeim)
  endif()
  if(LINKER STREQUAL "ld.lld")
    set(LINKED_EXTENSION .elf)
  else()
    set(LINKED_EXTENSION .efi)
  endif()
  string(REPLACE ";" "|" CALLS "${CALLS}")
  string(REPLACE ";" "|" JUMPS "${JUMPS}")
  # The build's choice of the lookup's register, where the row offers one.
  if(NOT SERVICES_REGISTER STREQUAL "")
    set(TOVAN_IMAGE_SERVICES_REGISTER_${Id} ${SERVICES_REGISTER} CACHE STRING
        "Where the ${NAME} image's services lookup finds the services pointer: ${SERVICES_REGISTER_CHOICES}")
    set_property(CACHE TOVAN_IMAGE_SERVICES_REGISTER_${Id} PROPERTY STRINGS ${SERVICES_REGISTER_CHOICES})
    if(NOT TOVAN_IMAGE_SERVICES_REGISTER_${Id} IN_LIST SERVICES_REGISTER_CHOICES)
      message(FATAL_ERROR "TOVAN_IMAGE_SERVICES_REGISTER_${Id} is one of ${SERVICES_REGISTER_CHOICES}, "
              "not '${TOVAN_IMAGE_SERVICES_REGISTER_${Id}}'")
    endif()
    set(SERVICES_REGISTER ${TOVAN_IMAGE_SERVICES_REGISTER_${Id}})
  endif()
  string(REPLACE ";" "|" SERVICES_REGISTER_CHOICES "${SERVICES_REGISTER_CHOICES}")
  string(TOLOWER ${Id} INSTALL_NAME)
  string(APPEND TOVAN_ARCHITECTURE_ROWS
         "inline constexpr Architecture ${Id} = {\"${Id}\", \"${NAME}\", \"${CODE_NAME}\", \"${INSTALL_NAME}\", ${MACHINE}, "
         "${ELF_MACHINE}, ${THUMB}, ${WORD_BITS}, \"${STEM}\", \"${LINKED_EXTENSION}\", ${BYTE_BUDGET}, ${STACK_BUDGET}, "
         "${SPEED_BYTE_BUDGET}, ${SPEED_STACK_BUDGET}, ${STRICT_ALIGNMENT}, "
         "${RETURN_ADDRESS_BYTES}, \"${CALLS}\", \"${JUMPS}\", \"${PC_HIGH}\", \"${SERVICES_REGISTER}\", "
         "\"${SERVICES_REGISTER_CHOICES}\"};\n")
  list(APPEND TOVAN_ARCHITECTURE_NAMES ${Id})
endforeach()
string(REPLACE ";" ", " TOVAN_ARCHITECTURE_NAMES "${TOVAN_ARCHITECTURE_NAMES}")
set(TOVAN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TovanArchitectures.h.in
               ${TOVAN_GENERATED_DIR}/TovanArchitectures.h @ONLY)
add_library(tovan_architectures INTERFACE)
target_include_directories(tovan_architectures INTERFACE ${TOVAN_GENERATED_DIR})
