// SPDX-License-Identifier: BSD-2-Clause-Patent
// Calls Decompress on a section placed flush against an inaccessible page,
// through a fresh host PEI stand-in, and captures what it did.
#ifndef TOVAN_TESTSUPPORT_SERVICE_CALL_H_
#define TOVAN_TESTSUPPORT_SERVICE_CALL_H_

#include <cstdint>
#include <vector>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
#include "host/HostPeiFoundation.h"
#include "testsupport/GuardedMemory.h"

namespace TestSupport {

// Sentinels the out-parameters hold before the call; a failure keeps them.
inline VOID* const UNTOUCHED_BUFFER = reinterpret_cast<VOID*>(uintptr_t{0x5A5A5A5A});
constexpr UINTN UNTOUCHED_SIZE = 0xA5A5A5A5;

struct ServiceResult {
  EFI_STATUS Status = EFI_SUCCESS;
  VOID* OutputBuffer = UNTOUCHED_BUFFER;
  UINTN OutputSize = UNTOUCHED_SIZE;
  std::vector<UINTN> PageCounts;  // of every AllocatePages call, in order
  std::vector<uint8_t> Output;    // the reported bytes, on success
  bool OutputInsideAllocation = false;
  size_t OutputStartInPage = 0;  // offset of the output start in its page
};

// Foundation may be configured (failures, warnings) before the call.
inline ServiceResult CallDecompress(HostPei::HostPeiFoundation& Foundation,
                                    const std::vector<uint8_t>& Section) {
  GuardedRun Input(Section);
  ServiceResult Result;
  Result.Status =
      Decompress(&mDecompressPpi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Input.Data()),
                 &Result.OutputBuffer, &Result.OutputSize);
  for (const HostPei::AllocationRecord& Call : Foundation.Allocations()) {
    Result.PageCounts.push_back(Call.Pages);
  }
  if (!EFI_ERROR(Result.Status)) {
    const auto* Start = static_cast<const uint8_t*>(Result.OutputBuffer);
    Result.Output.assign(Start, Start + Result.OutputSize);
    // The convention promises room for at least 4 bytes behind the output.
    Result.OutputInsideAllocation = Foundation.InsideAllocation(Start, Result.OutputSize + 4);
    Result.OutputStartInPage = reinterpret_cast<uintptr_t>(Start) % EFI_PAGE_SIZE;
  }
  return Result;
}

inline ServiceResult CallDecompress(const std::vector<uint8_t>& Section) {
  HostPei::HostPeiFoundation Foundation;
  return CallDecompress(Foundation, Section);
}

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_SERVICE_CALL_H_
