// The work behind `compress` and `decompress`, in a few narrow calls: making
// a section or stream, and decoding one with the module's code on this
// machine or with the IA-32 image in the emulated PEI Foundation. The callers
// have checked the framing (Framing.h) and the limits first.
#ifndef TOVAN_TOOL_CODEC_H_
#define TOVAN_TOOL_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TovanPiTypes.h"

namespace TovanTool {

// Bytes held where they were made (the stand-in's pages, a decoder buffer,
// the encoder's vector), so that an output exists once.
struct OutputBytes {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  std::shared_ptr<const void> Owner;
};

enum class CompressionLevel { Fast, Best };

struct CompressSettings {
  bool Raw = false;       // a bare stream instead of a section
  bool Store = false;     // EFI_NOT_COMPRESSED
  bool Extended = false;  // always the 13-byte header
  CompressionLevel Level = CompressionLevel::Best;
};

// Throws std::length_error when the input is too large for the format.
OutputBytes Compress(const uint8_t* Input, size_t Size, const CompressSettings& Settings);

struct DecodeOutcome {
  EFI_STATUS Status = EFI_SUCCESS;  // the module's (or decoder's) answer
  OutputBytes Output;               // on success
  std::string Fault;                // the image run did not complete; Status means nothing
};

// Pages the PEI Foundation (host stand-in or emulated) may hand out for an
// output of at most MaxOutput bytes: the decoder's scratch and the output.
uint32_t PageBudget(uint64_t MaxOutput);

// The module's Decompress, run here through the host PEI stand-in.
DecodeOutcome DecodeSection(const uint8_t* Section, size_t Size, uint32_t Pages);

// DecompressStream on a bare stream whose framing fits its bytes.
DecodeOutcome DecodeStream(const uint8_t* Stream, size_t Size);

// The IA-32 image at ImagePath in the emulated Foundation: its entry point
// installs the PPI, then its Decompress serves the section.
DecodeOutcome DecodeSectionWithImage(const std::string& ImagePath,
                                     const std::vector<uint8_t>& Section, uint32_t Pages);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_CODEC_H_
