// SPDX-License-Identifier: BSD-2-Clause-Patent
// Filling a caller's tovan_details: the module's status and the reason for a
// refusal, written in one place so that every call reports the same way.
#ifndef TOVAN_LIB_DETAILS_H_
#define TOVAN_LIB_DETAILS_H_

#include <cstddef>
#include <cstdint>

#include "TovanPiTypes.h"
#include "tovan/tovan.h"

namespace TovanLibrary {

class DetailsWriter {
 public:
  // Target may be null: the caller did not ask.
  explicit DetailsWriter(tovan_details* Target);

  void ModuleStatus(EFI_STATUS Status);
  // The status the module answers from the headers, for a header call that
  // does not run it.
  void HeaderStatus(EFI_STATUS Status);
  // printf-style reason; longer text is cut to fit.
  void Reason(const char* Format, ...) __attribute__((format(printf, 2, 3)));
  void LooksLikeOtherKind(bool Looks);
  bool Wanted() const { return Target != nullptr; }

 private:
  tovan_details* Target;
};

// Why DecompressStream refused the stream at Stream (Size bytes present,
// its CompressedSize already checked against them): the block, the bit and
// the set that stopped it, as the stream walk finds them.
void ExplainStreamRefusal(const uint8_t* Stream, size_t Size, DetailsWriter& Details);

}  // namespace TovanLibrary

#endif  // TOVAN_LIB_DETAILS_H_
