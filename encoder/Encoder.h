// SPDX-License-Identifier: BSD-2-Clause-Patent
// The compressor for the standard format and the section writer (host only).
#ifndef TOVAN_ENCODER_H_
#define TOVAN_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace TovanEncoder {

enum class Level { Fast, Best };

struct EncoderOptions {
  EncoderOptions() = default;
  EncoderOptions(Level Chosen, unsigned ThreadCount)
      : CompressionLevel(Chosen), Threads(ThreadCount) {}

  Level CompressionLevel = Level::Best;
  // Worker threads; 0 takes one per core of the machine. The output does not
  // depend on it: the input is cut into chunks of a fixed size, each
  // compressed with the window's worth of bytes before it as history.
  unsigned Threads = 0;
  // Called on the calling thread after each chunk is written, with the input
  // bytes done and the total; returning false stops the work with
  // CompressionCancelled. Empty: not called.
  std::function<bool(size_t Done, size_t Total)> Progress;
};

// Thrown when Progress asked to stop.
struct CompressionCancelled {};

// Thrown by the calls that write into a caller's buffer when the output
// does not fit its capacity.
struct OutputTooSmall {};

// Bytes per chunk: every chunk ends a block.
constexpr size_t CHUNK_BYTES = size_t{1} << 18;

// A whole stream: the 8-byte header (CompressedSize, DecodedSize) and the
// bitstream, ready for DecompressStream.
std::vector<uint8_t> CompressStream(const uint8_t* Data, size_t Size,
                                    const EncoderOptions& Options);
inline std::vector<uint8_t> CompressStream(const uint8_t* Data, size_t Size,
                                           Level CompressionLevel) {
  return CompressStream(Data, Size, EncoderOptions{CompressionLevel, 0});
}

// The ...Into calls write the same bytes as their vector forms straight into
// Out, at most Capacity bytes, and return how many. When they fail (they
// throw OutputTooSmall, CompressionCancelled, std::bad_alloc, ...), the bytes
// they wrote into Out are cleared to 0 and those beyond are untouched.
size_t CompressStreamInto(const uint8_t* Data, size_t Size, const EncoderOptions& Options,
                          uint8_t* Out, size_t Capacity);

enum class SectionForm {
  Auto,      // the normal header when the section fits 24 bits, else extended
  Extended,  // always the extended header
};

// A compression section holding a standard-compressed stream of Data.
std::vector<uint8_t> MakeCompressedSection(const uint8_t* Data, size_t Size,
                                           const EncoderOptions& Options,
                                           SectionForm Form = SectionForm::Auto);
inline std::vector<uint8_t> MakeCompressedSection(const uint8_t* Data, size_t Size,
                                                  Level CompressionLevel,
                                                  SectionForm Form = SectionForm::Auto) {
  return MakeCompressedSection(Data, Size, EncoderOptions{CompressionLevel, 0}, Form);
}
size_t MakeCompressedSectionInto(const uint8_t* Data, size_t Size, const EncoderOptions& Options,
                                 SectionForm Form, uint8_t* Out, size_t Capacity);

// A not-compressed compression section holding Data as it is.
std::vector<uint8_t> MakeStoredSection(const uint8_t* Data, size_t Size,
                                       SectionForm Form = SectionForm::Auto);
size_t MakeStoredSectionInto(const uint8_t* Data, size_t Size, SectionForm Form, uint8_t* Out,
                             size_t Capacity);

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_H_
