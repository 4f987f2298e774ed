// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's firmware configuration device on the virt machine (MMIO): how the
// test gives the boot its case (-fw_cfg name=opt/...,string=...).
#include "boot/core/Boot.h"

namespace {

constexpr uint64_t FW_CFG_DATA = 0x09020000;
constexpr uint64_t FW_CFG_SELECTOR = FW_CFG_DATA + 8;  // 16 bits, big-endian
constexpr uint16_t FW_CFG_FILE_DIR = 0x19;
constexpr uint32_t FILE_NAME_SIZE = 56;

void Select(uint16_t Key) {
  *reinterpret_cast<volatile uint16_t*>(FW_CFG_SELECTOR) = __builtin_bswap16(Key);
}

uint8_t ReadByte() { return *reinterpret_cast<volatile uint8_t*>(FW_CFG_DATA); }

uint32_t ReadBigEndian(unsigned Bytes) {
  uint32_t Value = 0;
  for (unsigned Index = 0; Index < Bytes; Index++) {
    Value = (Value << 8) | ReadByte();
  }
  return Value;
}

}  // namespace

bool Boot::ReadConfigFile(const char* Name, char* Buffer, UINT32 Capacity) {
  Select(FW_CFG_FILE_DIR);
  const uint32_t Count = ReadBigEndian(4);
  for (uint32_t File = 0; File < Count; File++) {
    const uint32_t Size = ReadBigEndian(4);
    const uint16_t Key = static_cast<uint16_t>(ReadBigEndian(2));
    ReadBigEndian(2);  // reserved
    bool Same = true;
    for (uint32_t Index = 0; Index < FILE_NAME_SIZE; Index++) {
      const char Character = static_cast<char>(ReadByte());
      if (Same && Character != Name[Index]) {
        Same = false;
      }
      if (Same && Character == '\0') {
        break;  // a match: the directory is not read any further
      }
    }
    if (!Same) {
      continue;
    }
    if (Size >= Capacity) {
      return false;
    }
    Select(Key);
    for (uint32_t Index = 0; Index < Size; Index++) {
      Buffer[Index] = static_cast<char>(ReadByte());
    }
    Buffer[Size] = '\0';
    return true;
  }
  return false;
}
