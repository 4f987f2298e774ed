// The compressor for the standard format and the section writer (host only).
#ifndef TOVAN_ENCODER_H_
#define TOVAN_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TovanEncoder {

enum class Level { Fast, Best };

// A whole stream: the 8-byte header (CompressedSize, DecodedSize) and the
// bitstream, ready for DecompressStream.
std::vector<uint8_t> CompressStream(const uint8_t* Data, size_t Size, Level CompressionLevel);

enum class SectionForm {
  Auto,      // the normal header when the section fits 24 bits, else extended
  Extended,  // always the extended header
};

// A compression section holding a standard-compressed stream of Data.
std::vector<uint8_t> MakeCompressedSection(const uint8_t* Data, size_t Size, Level CompressionLevel,
                                           SectionForm Form = SectionForm::Auto);

// A not-compressed compression section holding Data as it is.
std::vector<uint8_t> MakeStoredSection(const uint8_t* Data, size_t Size,
                                       SectionForm Form = SectionForm::Auto);

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_H_
