// SPDX-License-Identifier: BSD-2-Clause-Patent
// Named files of QEMU's firmware configuration device.
#ifndef TOVAN_BOOT_AARCH64_FIRMWARE_CONFIG_H_
#define TOVAN_BOOT_AARCH64_FIRMWARE_CONFIG_H_

#include <stdint.h>

namespace BootAArch64 {

// Copies the file called Name into Buffer as a string; false if there is no
// such file or it does not fit Capacity with its terminating 0.
bool ReadFirmwareConfigFile(const char* Name, char* Buffer, uint32_t Capacity);

}  // namespace BootAArch64

#endif  // TOVAN_BOOT_AARCH64_FIRMWARE_CONFIG_H_
