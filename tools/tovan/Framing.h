// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool's side of framing: the header checks shared with the library
// (encoder/Framing.h), the explanation of a refusal when an image answered
// rather than the library, and the hints that name the tool's options.
#ifndef TOVAN_TOOL_FRAMING_H_
#define TOVAN_TOOL_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "TovanPiTypes.h"
#include "decompress/Format.h"
#include "encoder/Framing.h"

namespace TovanTool {

using TovanEncoder::CheckSectionFraming;
using TovanEncoder::CheckStreamFraming;
using TovanEncoder::HeaderVerdict;
using TovanEncoder::SectionFraming;
using TovanEncoder::StreamFraming;

// Why the module answered Status for a section whose header tests passed:
// the stream's refusal, or the pages it could not get.
std::string SectionRefusalReason(const uint8_t* Bytes, size_t Size, const SectionFraming& Framing,
                                 EFI_STATUS Status);

// A hint when the bytes look like the other kind of input than the one asked
// for: a bare stream given as a section, or a section given with --raw.
// Empty when they do not.
std::string BareStreamHint(const uint8_t* Bytes, size_t Size);
std::string SectionHint(const uint8_t* Bytes, size_t Size);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_FRAMING_H_
