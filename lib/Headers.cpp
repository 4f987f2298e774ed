// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/Headers.h"

#include <cstring>

#include "TovanPiTypes.h"
#include "encoder/Inspect.h"

namespace TovanLibrary {

bool ReadStreamInfo(const uint8_t* Stream, size_t Size, tovan_info& Info) {
  std::memset(&Info, 0, sizeof(Info));
  if (Size < STREAM_HEADER_SIZE) {
    return false;
  }
  const STREAM_SIZES Sizes = ReadStreamSizes(Stream);
  Info.has_stream_header = 1;
  Info.compressed_size = Sizes.CompressedSize;
  Info.decoded_size = Sizes.DecodedSize;
  Info.output_size = Info.decoded_size;
  Info.sizes_consistent = Info.compressed_size <= Size - STREAM_HEADER_SIZE;
  return true;
}

bool ReadSectionInfo(const uint8_t* Section, size_t Size, tovan_info& Info) {
  std::memset(&Info, 0, sizeof(Info));
  const TovanEncoder::SectionHeaderInfo Header = TovanEncoder::ReadSectionHeader(Section, Size);
  // What the bytes hold of the header is filled in even when it is cut
  // short, for the reason of a refusal.
  Info.is_section = 1;
  Info.extended = Header.Extended;
  Info.header_size = Header.HeaderLength;
  Info.section_size = Header.Extended ? Header.SectionLength : Header.Size;
  Info.section_type = Header.Type;
  if (!Header.Complete) {
    return false;
  }
  Info.compression_type = Header.CompressionType;
  Info.uncompressed_length = Header.UncompressedLength;
  const bool CoversHeader = Info.section_size >= Info.header_size;
  Info.payload_size = CoversHeader ? Info.section_size - Info.header_size : 0;
  const bool InsideInput = CoversHeader && Info.section_size <= Size;

  if (Header.CompressionType == TOVAN_NOT_COMPRESSED) {
    Info.output_size = Header.UncompressedLength;
    Info.sizes_consistent = InsideInput && Header.UncompressedLength <= Info.payload_size;
  } else if (Header.CompressionType == TOVAN_STANDARD_COMPRESSION && InsideInput) {
    tovan_info Stream;
    if (ReadStreamInfo(Section + Info.header_size, Info.payload_size, Stream)) {
      Info.has_stream_header = 1;
      Info.compressed_size = Stream.compressed_size;
      Info.decoded_size = Stream.decoded_size;
      Info.output_size = Stream.decoded_size;
      Info.sizes_consistent = Stream.sizes_consistent;
    }
  }
  return true;
}

bool ReadSectionLength(const uint8_t* Section, size_t Size, uint32_t& Length) {
  if (Size < sizeof(EFI_COMMON_SECTION_HEADER)) {
    return false;
  }
  const TovanEncoder::SectionHeaderInfo Header = TovanEncoder::ReadSectionHeader(Section, Size);
  if (Header.Extended && Size < sizeof(EFI_COMMON_SECTION_HEADER2)) {
    return false;
  }
  Length = Header.Extended ? Header.SectionLength : Header.Size;
  return true;
}

}  // namespace TovanLibrary
