// SPDX-License-Identifier: BSD-2-Clause-Patent
// The work behind `compress` and `decompress`, in a few narrow calls: making
// a section or stream and decoding one on this machine, through libtovan
// (which checks the framing and the limit), or with a TE image in the
// emulated PEI Foundation (whose caller checks them first).
#ifndef TOVAN_TOOL_CODEC_H_
#define TOVAN_TOOL_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TovanPiTypes.h"
#include "tovan/tovan.h"

namespace TovanTool {

// Bytes held where they were made (the library's buffer, the emulator's
// copy of the image's output), so that an output exists once.
struct OutputBytes {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  std::shared_ptr<const void> Owner;
};

// Whether Size input bytes are more than a section (a bare stream when Raw)
// can hold, as the library's bound judges them; such an input is refused as
// too large, before any memory is sought for its output.
bool TooLargeToCompress(uint64_t Size, bool Raw);

// A section of Input as Options ask, or a bare stream when Raw (Options'
// flags are then 0). False with Error when the library refuses the input
// (too large for the format's sizes, no memory).
bool Compress(const uint8_t* Input, size_t Size, const tovan_compress_options& Options, bool Raw,
              OutputBytes& Made, std::string& Error);

struct DecodeOutcome {
  // The library's result (TOVAN_OK for an image's answer). On TOVAN_OK and
  // a Status without its error bit, Output holds the result.
  tovan_result Result = TOVAN_OK;
  bool ModuleRan = false;  // the module (the decoder for a bare stream) answered
  // Its status, in the 64-bit form of the library and the image run.
  uint64_t Status = 0;
  OutputBytes Output;
  // The library's reason: why the module refused, why the library refused
  // the input before the module saw it, or why it refused what the module
  // produced (a damaged CRC32 section).
  std::string Reason;
  bool LooksLikeOtherKind = false;  // the library's verdict on a refused input
  // Why an image run gave no answer.
  std::string Problem;
  bool TimedOut = false;  // the image run was cut short by its time limit
  bool Refused() const { return (Status >> 63) != 0; }
};

// The module's Decompress, run here through libtovan's host PEI stand-in,
// which judges the framing and the limit: an output above MaxOutput is
// refused before anything is allocated.
DecodeOutcome DecodeSection(const uint8_t* Section, size_t Size, uint64_t MaxOutput);

// DecompressStream on a bare stream, through libtovan.
DecodeOutcome DecodeStream(const uint8_t* Stream, size_t Size, uint64_t MaxOutput);

// The TE image at ImagePath in the emulated Foundation of the architecture
// its header names (any of the architecture table): its entry point installs the PPI,
// then its Decompress serves the section.
// An image run that takes more than TimeoutSeconds is cut short (TimedOut).
DecodeOutcome DecodeSectionWithImage(const std::string& ImagePath,
                                     const std::vector<uint8_t>& Section, uint32_t Pages,
                                     unsigned TimeoutSeconds);

// Empty when ImagePath is a TE image the emulator can run; why not
// otherwise. Architecture is then its name ("IA-32", "X64", "AArch64").
std::string CheckImage(const std::string& ImagePath, std::string& Architecture);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_CODEC_H_
