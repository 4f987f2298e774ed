# SPDX-License-Identifier: BSD-2-Clause-Patent
# One boot case (cmake -P): boots the flash on QEMU's virt machine and
# judges it by the exit status and the result line together, since a
# machine that stops without the stand-in's exit can also exit with 0.
if(NOT QEMU)
  message("SKIP: qemu-system-aarch64 is not installed (scripts/install-deps.sh installs it)")
  cmake_language(EXIT 77)
endif()
string(REPLACE "|" ";" Arguments "${ARGUMENTS}")
execute_process(
  COMMAND ${QEMU} ${Arguments} -cpu cortex-a57 -m 6G -nodefaults -display none -no-reboot
          -drive if=pflash,format=raw,readonly=on,file=${FLASH} -semihosting -serial stdio
  OUTPUT_VARIABLE Output ERROR_VARIABLE Errors RESULT_VARIABLE Status TIMEOUT 20)
message("${Output}${Errors}")
if(NOT Status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${Status}, expected ${STATUS}")
endif()
if(NOT Output MATCHES "(^|\n)${LINE}")
  message(FATAL_ERROR "no result line matching '${LINE}'")
endif()
