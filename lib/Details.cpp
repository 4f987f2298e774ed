// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/Details.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "encoder/Inspect.h"
#include "hostutil/Text.h"
#include "lib/Headers.h"

namespace TovanLibrary {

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
  const uint64_t Low = static_cast<uint64_t>(Status & ~EFI_ERROR_BIT);
  Target->module_called = 1;
  Target->status = EFI_ERROR(Status) ? (uint64_t{1} << 63) | Low : Low;
  Target->status_name = TovanUtil::StatusName(Target->status, 64);
}

void DetailsWriter::Reason(const char* Format, ...) {
  if (Target == nullptr) {
    return;
  }
  va_list Arguments;
  va_start(Arguments, Format);
  std::vsnprintf(Target->reason, sizeof(Target->reason), Format, Arguments);
  va_end(Arguments);
}

void ExplainStreamRefusal(const uint8_t* Stream, size_t Size, DetailsWriter& Details) {
  if (!Details.Wanted()) {
    return;
  }
  const TovanEncoder::StreamInfo Info = TovanEncoder::InspectStream(Stream, Size);
  const std::string Reason = TovanEncoder::RefusalReason(Info);
  Details.Reason("%s", Reason.empty() ? TovanEncoder::DescribeEnding(Info.Ending) : Reason.c_str());
}

void ExplainSectionRefusal(const uint8_t* Section, const tovan_info& Info, EFI_STATUS Status,
                           DetailsWriter& Details) {
  if (!Details.Wanted()) {
    return;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    Details.Reason("no pages for %u output bytes", static_cast<unsigned>(Info.output_size));
    return;
  }
  // The type byte is read even when the bytes hold no whole header.
  const uint8_t Type = Section[offsetof(EFI_COMMON_SECTION_HEADER, Type)];
  if (Type != TOVAN_SECTION_TYPE_COMPRESSION) {
    Details.Reason("section type 0x%02X is not EFI_SECTION_COMPRESSION", Type);
    return;
  }
  if (Info.section_size < Info.header_size) {
    Details.Reason("the section declares %u bytes, less than its %u-byte header",
                   static_cast<unsigned>(Info.section_size),
                   static_cast<unsigned>(Info.header_size));
    return;
  }
  switch (Info.compression_type) {
    case TOVAN_NOT_COMPRESSED:
      Details.Reason("UncompressedLength %u is beyond the %u-byte payload",
                     static_cast<unsigned>(Info.uncompressed_length),
                     static_cast<unsigned>(Info.payload_size));
      return;
    case TOVAN_STANDARD_COMPRESSION:
      break;
    default:
      Details.Reason("compression type 0x%02X is not served", Info.compression_type);
      return;
  }
  if (!Info.has_stream_header) {
    Details.Reason("the %u-byte payload cannot hold the 8-byte stream header",
                   static_cast<unsigned>(Info.payload_size));
  } else if (!Info.sizes_consistent) {
    Details.Reason("the stream declares %u bitstream bytes but the payload holds %u",
                   static_cast<unsigned>(Info.compressed_size),
                   static_cast<unsigned>(Info.payload_size - STREAM_HEADER_SIZE));
  } else {
    ExplainStreamRefusal(Section + Info.header_size, Info.payload_size, Details);
  }
}

}  // namespace TovanLibrary
