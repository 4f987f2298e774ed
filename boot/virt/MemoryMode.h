// SPDX-License-Identifier: BSD-2-Clause-Patent
// How a boot case on the virt machine wants memory set up for the module
// (QEMU -fw_cfg name=opt/tovan/mmu,string=off and
// name=opt/tovan/alignment,string=on, from boot/RunBoot.py): the MMU left
// off, where all memory is Device or strongly ordered and any unaligned
// access faults on real cores, or on with the CPU's alignment checking.
#ifndef TOVAN_BOOT_VIRT_MEMORY_MODE_H_
#define TOVAN_BOOT_VIRT_MEMORY_MODE_H_

#include "boot/core/Boot.h"

namespace BootVirt {

struct MemoryMode {
  bool MmuOff;
  bool CheckAlignment;
};

inline MemoryMode ReadMemoryMode() {
  char Value[8];
  MemoryMode Mode;
  Mode.MmuOff = Boot::ReadConfigFile("opt/tovan/mmu", Value, sizeof(Value));
  Mode.CheckAlignment = Boot::ReadConfigFile("opt/tovan/alignment", Value, sizeof(Value));
  return Mode;
}

}  // namespace BootVirt

#endif  // TOVAN_BOOT_VIRT_MEMORY_MODE_H_
