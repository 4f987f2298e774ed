// SPDX-License-Identifier: BSD-2-Clause-Patent
// Number, GUID and status formatting over the architecture's ConsoleWrite.
#include "boot/core/Console.h"

#include "boot/core/Boot.h"

namespace Boot {

// Turns numbers, GUIDs, statuses and times into text in local buffers and hands the pieces to
// ConsoleWrite, with no heap and no shared state. Larger writers build on smaller ones: a time
// goes through Microseconds and WriteDecimal, a status through WriteHex. Finish prints the result
// first, then the time, and exits last because ExitBoot does not return.
void Write(const char* Text) { ConsoleWrite(Text); }

void WriteHex(UINT64 Value) {
  char Text[19] = {'0', 'x'};
  int Digits = 1;
  // Starting from one digit makes zero print as 0x0. The limit of 16 is tested first because a
  // shift by 64 would be undefined. 0x1A3 stops at 3 digits.
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
    Digits++;
  }
  for (int Index = 0; Index < Digits; Index++) {
    const unsigned Nibble = static_cast<unsigned>(Value >> (4 * (Digits - 1 - Index))) & 0xF;
    Text[2 + Index] = static_cast<char>(Nibble < 10 ? '0' + Nibble : 'A' + Nibble - 10);
  }
  Text[2 + Digits] = '\0';
  ConsoleWrite(Text);
}

void WriteDecimal(UINTN Value) {
  char Reversed[24];
  int Length = 0;
  // The body runs at least once so that zero yields a digit. 305 is gathered as 5, 0, 3 and then
  // turned round.
  do {
    Reversed[Length++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  char Text[24];
  for (int Index = 0; Index < Length; Index++) {
    Text[Index] = Reversed[Length - 1 - Index];
  }
  Text[Length] = '\0';
  ConsoleWrite(Text);
}

namespace {

// Keeps leading zeros, as GUID fields need: 0x4C with Digits 4 gives 004C. Digits may be at most
// 16.
void WriteHexDigits(UINT64 Value, int Digits) {
  char Text[17];
  for (int Index = 0; Index < Digits; Index++) {
    const unsigned Nibble = static_cast<unsigned>(Value >> (4 * (Digits - 1 - Index))) & 0xF;
    Text[Index] = static_cast<char>(Nibble < 10 ? '0' + Nibble : 'A' + Nibble - 10);
  }
  Text[Digits] = '\0';
  ConsoleWrite(Text);
}

}  // namespace

void WriteGuid(const EFI_GUID& Guid) {
  WriteHexDigits(Guid.Data1, 8);
  ConsoleWrite("-");
  WriteHexDigits(Guid.Data2, 4);
  ConsoleWrite("-");
  WriteHexDigits(Guid.Data3, 4);
  ConsoleWrite("-");
  for (int Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      ConsoleWrite("-");
    }
    WriteHexDigits(Guid.Data4[Index], 2);
  }
}

void WriteStatus(EFI_STATUS Status) {
  const char* Name = nullptr;
  if (Status == EFI_SUCCESS) {
    Name = "EFI_SUCCESS";
  } else if (Status == EFI_INVALID_PARAMETER) {
    Name = "EFI_INVALID_PARAMETER";
  } else if (Status == EFI_OUT_OF_RESOURCES) {
    Name = "EFI_OUT_OF_RESOURCES";
  } else if (Status == EFI_NOT_FOUND) {
    Name = "EFI_NOT_FOUND";
  }
  if (Name != nullptr) {
    ConsoleWrite(Name);
    ConsoleWrite(" (");
    WriteHex(Status);
    ConsoleWrite(")");
  } else {
    WriteHex(Status);
  }
}

// Ticks * 1000000 / Hz by long division, as IA-32 and ARM have no 64-bit
// divide instruction and the stand-in no run-time helper for it.
UINT64 Microseconds(UINT64 Ticks, UINT32 Hz) {
  if (Hz == 0) {
    return 0;
  }
  const UINT64 Dividend = Ticks * 1000000;
  UINT64 Quotient = 0;
  UINT64 Remainder = 0;
  for (int Bit = 63; Bit >= 0; Bit--) {
    // Remainder is below Hz before the shift, so it stays under 2^33 and cannot overflow. 62500
    // ticks at 62500000 Hz come out as 1000.
    Remainder = Remainder << 1 | ((Dividend >> Bit) & 1);
    if (Remainder >= Hz) {
      Remainder -= Hz;
      Quotient |= 1ull << Bit;
    }
  }
  return Quotient;
}

void WriteMicroseconds(UINT64 Ticks, const TimerReading& Timer) {
  WriteDecimal(static_cast<UINTN>(Microseconds(Ticks, Timer.Hz)));
  Write(" us");
}

void ReportTimeToExit() {
  const TimerReading Now = ReadTimer();
  Write("boot: ");
  WriteMicroseconds(Now.Ticks, Now);
  Write(" from reset to exit (");
  Write(Now.Name);
  Write(")\n");
}

void Finish(bool Pass, const char* Detail) {
  ConsoleWrite(Pass ? "RESULT PASS " : "RESULT FAIL ");
  ConsoleWrite(Detail);
  ConsoleWrite("\n");
  ReportTimeToExit();
  ExitBoot(Pass ? EXIT_PASS : EXIT_FAIL);
}

bool SameText(const char* Left, const char* Right) {
  for (; *Left != '\0' && *Left == *Right; Left++, Right++) {
  }
  // Equal here means both texts ended together; "ab" against "abc" compares NUL with 'c' and
  // fails.
  return *Left == *Right;
}

}  // namespace Boot
