// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/Details.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framing/Inspect.h"
#include "hostutil/Text.h"

namespace TovanLibrary {

// The whole record is zeroed before anything is reported, so a call that returns early, as on a
// bad argument, leaves no stale status or reason behind.
DetailsWriter::DetailsWriter(tovan_details* DetailsTarget) : Target(DetailsTarget) {
  if (Target != nullptr) {
    std::memset(Target, 0, sizeof(*Target));
  }
}

void DetailsWriter::ModuleStatus(EFI_STATUS Status) {
  if (Target == nullptr) {
    return;
  }
  // The same value whatever the width of the host's UINTN.
  Target->module_called = 1;
  // EFI marks an error in the top bit of the status, so a plain cast from 32 to 64 bits would
  // leave that mark at bit 31.
  Target->status = StatusInWidth(Status, EFI_STATUS_BITS, 64);
  Target->status_name = TovanUtil::StatusName(Target->status, 64);
}

void DetailsWriter::HeaderStatus(EFI_STATUS Status) {
  // The order matters: ModuleStatus sets module_called to 1, which is then taken back.
  ModuleStatus(Status);
  if (Target != nullptr) {
    Target->module_called = 0;
  }
}

void DetailsWriter::Reason(const char* Format, ...) {
  if (Target == nullptr) {
    return;
  }
  va_list Arguments;
  va_start(Arguments, Format);
  // A later reason replaces an earlier one.
  std::vsnprintf(Target->reason, sizeof(Target->reason), Format, Arguments);
  va_end(Arguments);
}

void DetailsWriter::LooksLikeOtherKind(bool Looks) {
  if (Target != nullptr) {
    Target->looks_like_other_kind = Looks ? 1 : 0;
  }
}

void ExplainStreamRefusal(const uint8_t* Stream, size_t Size, DetailsWriter& Details) {
  // Spares the work of finding the reason when nobody will read it.
  if (!Details.Wanted()) {
    return;
  }
  Details.Reason("%s", TovanFraming::StreamRefusalReason(Stream, Size).c_str());
}

}  // namespace TovanLibrary
