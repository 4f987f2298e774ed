// SPDX-License-Identifier: BSD-2-Clause-Patent
// The header checks of the library calls: the shared framing verdict
// (framing/Framing.h) turned into a result, a reason and the output size a
// decode would produce, once for the decompression calls and the header
// calls alike.
#ifndef TOVAN_LIB_HEADERS_H_
#define TOVAN_LIB_HEADERS_H_

#include <cstddef>
#include <cstdint>

#include "framing/Framing.h"
#include "lib/Details.h"
#include "tovan/tovan.h"

namespace TovanLibrary {

// What the library learnt from the headers of an input.
struct CheckedInput {
  bool IsSection = false;
  // TOVAN_OK when the module's code can be given the bytes; TOVAN_ERROR_DATA
  // when the library refuses them first (the reason is then in Details).
  tovan_result Result = TOVAN_OK;
  // For a section: what the module answers from its headers alone. A
  // refusal here still runs the module, whose status the caller reports.
  TovanFraming::SectionFraming Section;
  TovanFraming::StreamFraming Stream;
  // The output a successful decode produces, once the headers pass.
  uint32_t Output = 0;
  bool HeadersPass() const { return Result == TOVAN_OK && !EFI_ERROR(Section.Verdict.Status); }
};

// Checks the framing of a bare stream or a section; a refusal by the
// library writes its reason to Details.
CheckedInput CheckInput(bool Section, const uint8_t* In, size_t Size, DetailsWriter& Details);

// For refused input: whether it looks like the other kind (a bare stream
// given as a section, or the reverse).
void NoteOtherKind(bool Section, const uint8_t* In, size_t Size, DetailsWriter& Details);

// The header fields of an input whose headers pass.
tovan_info InfoOf(const CheckedInput& Input);

}  // namespace TovanLibrary

#endif  // TOVAN_LIB_HEADERS_H_
