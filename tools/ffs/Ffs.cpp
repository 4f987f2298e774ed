// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/ffs/Ffs.h"

#include <cstdio>

namespace Ffs {
namespace {

void AppendSection(std::vector<uint8_t>& File, uint8_t Type, const std::vector<uint8_t>& Data) {
  while (File.size() % SECTION_ALIGNMENT != 0) {
    File.push_back(0);  // pad to the next section's alignment
  }
  const size_t Size = SECTION_HEADER_SIZE + Data.size();
  File.push_back(static_cast<uint8_t>(Size));
  File.push_back(static_cast<uint8_t>(Size >> 8));
  File.push_back(static_cast<uint8_t>(Size >> 16));
  File.push_back(Type);
  File.insert(File.end(), Data.begin(), Data.end());
}

}  // namespace

bool MakePeimFile(const std::vector<uint8_t>& TeImage, const std::string& UiName,
                  const std::array<uint8_t, 16>& FileGuid, std::vector<uint8_t>& File,
                  std::string& Error) {
  std::vector<uint8_t> Name;  // UCS-2, little-endian, with its terminating 0
  for (char Character : UiName) {
    Name.push_back(static_cast<uint8_t>(Character));
    Name.push_back(0);
  }
  Name.push_back(0);
  Name.push_back(0);

  File.assign(FILE_HEADER_SIZE, 0);
  AppendSection(File, SECTION_PEI_DEPEX, {DEPEX_TRUE, DEPEX_END});
  AppendSection(File, SECTION_TE, TeImage);
  AppendSection(File, SECTION_USER_INTERFACE, Name);
  // Every size field is 24 bits wide.
  if (File.size() > MAX_SIZE) {
    Error = "the file would be " + std::to_string(File.size()) +
            " bytes, more than a 24-bit size holds";
    return false;
  }
  for (size_t Index = 0; Index < FileGuid.size(); Index++) {
    File[Index] = FileGuid[Index];
  }
  File[18] = FV_FILETYPE_PEIM;
  File[19] = 0;  // attributes: no checksum of the data, no alignment demand
  File[20] = static_cast<uint8_t>(File.size());
  File[21] = static_cast<uint8_t>(File.size() >> 8);
  File[22] = static_cast<uint8_t>(File.size() >> 16);
  // The header checksum makes the header's bytes sum to 0, counted with the
  // file checksum and the state as 0.
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < FILE_HEADER_SIZE; Index++) {
    Sum = static_cast<uint8_t>(Sum + File[Index]);
  }
  File[16] = static_cast<uint8_t>(0x100 - Sum);
  File[17] = FIXED_FILE_CHECKSUM;
  File[23] = FILE_STATE_VALID;
  return true;
}

bool ParseGuid(const std::string& Text, std::array<uint8_t, 16>& Guid) {
  unsigned Data1 = 0, Data2 = 0, Data3 = 0, Data4[8] = {};
  int Used = 0;
  if (Text.size() != 36 ||
      std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &Data1, &Data2, &Data3,
                  &Data4[0], &Data4[1], &Data4[2], &Data4[3], &Data4[4], &Data4[5], &Data4[6],
                  &Data4[7], &Used) != 11 ||
      Used != 36) {
    return false;
  }
  for (int Index = 0; Index < 4; Index++) {
    Guid[static_cast<size_t>(Index)] = static_cast<uint8_t>(Data1 >> (8 * Index));
  }
  Guid[4] = static_cast<uint8_t>(Data2);
  Guid[5] = static_cast<uint8_t>(Data2 >> 8);
  Guid[6] = static_cast<uint8_t>(Data3);
  Guid[7] = static_cast<uint8_t>(Data3 >> 8);
  for (size_t Index = 0; Index < 8; Index++) {
    Guid[8 + Index] = static_cast<uint8_t>(Data4[Index]);
  }
  return true;
}

}  // namespace Ffs
