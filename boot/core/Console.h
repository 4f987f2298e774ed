// SPDX-License-Identifier: BSD-2-Clause-Patent
// Console output of the boot stand-in: text, numbers in the native word
// width (no 64-bit division on IA-32), GUIDs, status names, result lines.
#ifndef TOVAN_BOOT_CORE_CONSOLE_H_
#define TOVAN_BOOT_CORE_CONSOLE_H_

#include "TovanPiTypes.h"
#include "boot/core/Boot.h"

namespace Boot {

void Write(const char* Text);
void WriteHex(UINT64 Value);  // 0x..., no leading zeros
void WriteDecimal(UINTN Value);
void WriteGuid(const EFI_GUID& Guid);
void WriteStatus(EFI_STATUS Status);  // EFI_NOT_FOUND (0x800000000000000E)

// Ticks of Timer as whole microseconds ("N us").
void WriteMicroseconds(UINT64 Ticks, const TimerReading& Timer);

// "RESULT PASS Detail" or "RESULT FAIL Detail", then the exit. A test judges
// the boot by this line and the exit status together.
[[noreturn]] void Finish(bool Pass, const char* Detail);

// Text equality, for case names.
bool SameText(const char* Left, const char* Right);

}  // namespace Boot

#endif  // TOVAN_BOOT_CORE_CONSOLE_H_
