// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot case on RISC-V virt, where QEMU takes no -fw_cfg files: the
// runner (boot/RunBoot.py) loads a block into RAM before the CPU starts,
// "TOVANCFG" and then each file's name and text, both NUL-terminated, up
// to an empty name. RAM starts zeroed, so without a block there are no files.
#include "boot/core/Boot.h"
#include "boot/riscv64/Machine.h"

namespace {

constexpr char SIGNATURE[] = "TOVANCFG";
constexpr UINT32 SIGNATURE_BYTES = 8;
constexpr UINT32 BLOCK_BYTES = 0x1000;

bool SameText(const char* Left, const char* Right) {
  for (; *Left == *Right; Left++, Right++) {
    if (*Left == '\0') {
      return true;
    }
  }
  return false;
}

// The length of the NUL-terminated text at Text, or BLOCK_BYTES if it does
// not end before End.
UINT32 TextBytes(const char* Text, const char* End) {
  for (const char* At = Text; At < End; At++) {
    if (*At == '\0') {
      return static_cast<UINT32>(At - Text);
    }
  }
  return BLOCK_BYTES;
}

}  // namespace

bool Boot::ReadConfigFile(const char* Name, char* Buffer, UINT32 Capacity) {
  const char* const Block = reinterpret_cast<const char*>(BootRiscV64::CONFIG_BLOCK);
  const char* const End = Block + BLOCK_BYTES;
  for (UINT32 Index = 0; Index < SIGNATURE_BYTES; Index++) {
    if (Block[Index] != SIGNATURE[Index]) {
      return false;
    }
  }
  for (const char* At = Block + SIGNATURE_BYTES; At < End && *At != '\0';) {
    const UINT32 NameBytes = TextBytes(At, End);
    if (NameBytes == BLOCK_BYTES) {
      return false;
    }
    const char* const Text = At + NameBytes + 1;
    const UINT32 Bytes = TextBytes(Text, End);
    if (Bytes == BLOCK_BYTES) {
      return false;
    }
    if (SameText(At, Name)) {
      if (Bytes >= Capacity) {
        return false;
      }
      for (UINT32 Index = 0; Index <= Bytes; Index++) {
        Buffer[Index] = Text[Index];
      }
      return true;
    }
    At = Text + Bytes + 1;
  }
  return false;
}
