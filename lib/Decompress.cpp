// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decompression calls: bare streams through DecompressStream, sections
// through the module's Decompress on a host PEI stand-in of the call's own.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/StandardCompression.h"
#include "decompress/Decompress.h"
#include "host/HostPeiFoundation.h"
#include "lib/Details.h"
#include "lib/Headers.h"
#include "tovan/tovan.h"

namespace TovanLibrary {
namespace {

struct FreeDeleter {
  void operator()(void* Buffer) const { std::free(Buffer); }
};
using MallocBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// At least one byte, so that an empty output still has a pointer to free.
MallocBuffer AllocateOutput(size_t Size) {
  return MallocBuffer(static_cast<uint8_t*>(std::malloc(Size > 0 ? Size : 1)));
}

bool BadInputArguments(const void* In, size_t InSize) { return In == nullptr && InSize > 0; }

// Checks a bare stream's framing against its bytes and the room for its
// output; fills Info.
tovan_result CheckStream(const uint8_t* Stream, size_t Size, size_t Room, tovan_result Overflow,
                         tovan_info& Info, DetailsWriter& Details) {
  if (!ReadStreamInfo(Stream, Size, Info)) {
    Details.Reason("%zu bytes, too short for the 8-byte stream header", Size);
    return TOVAN_ERROR_DATA;
  }
  if (!Info.sizes_consistent) {
    Details.Reason("the stream declares %u bitstream bytes but %zu follow the header",
                   static_cast<unsigned>(Info.compressed_size), Size - STREAM_HEADER_SIZE);
    return TOVAN_ERROR_DATA;
  }
  if (Info.decoded_size > Room) {
    Details.Reason("the stream decodes to %u bytes, more than the %zu allowed",
                   static_cast<unsigned>(Info.decoded_size), Room);
    return Overflow;
  }
  return TOVAN_OK;
}

// Runs the decoder on a checked stream into Destination, which has room for
// its DecodedSize.
tovan_result RunDecoder(const uint8_t* Stream, size_t Size, uint8_t* Destination,
                        DetailsWriter& Details) {
  std::unique_ptr<DECODER_SCRATCH> Scratch(new (std::nothrow) DECODER_SCRATCH);
  if (!Scratch) {
    Details.Reason("no memory for the decoder's scratch record");
    return TOVAN_ERROR_MEMORY;
  }
  const EFI_STATUS Status = DecompressStream(Stream, Destination, Scratch.get());
  Details.ModuleStatus(Status);
  if (EFI_ERROR(Status)) {
    ExplainStreamRefusal(Stream, Size, Details);
    return TOVAN_ERROR_DATA;
  }
  return TOVAN_OK;
}

// Checks a section's framing against its bytes and, when its output size
// can be known before decoding, against the room for it; fills Info.
tovan_result CheckSection(const uint8_t* Section, size_t Size, size_t Room, tovan_result Overflow,
                          tovan_info& Info, DetailsWriter& Details) {
  // Nothing is known of the output until the header has been read whole.
  Info = tovan_info{};
  uint32_t Length = 0;
  if (!ReadSectionLength(Section, Size, Length)) {
    Details.Reason("%zu bytes, too short for a section header", Size);
    return TOVAN_ERROR_DATA;
  }
  // The module answers a section of another type from its type byte alone,
  // which lies inside the length field; only a compression section is read
  // further, and the module trusts its declared length, which must then lie
  // inside the input.
  if (Section[offsetof(EFI_COMMON_SECTION_HEADER, Type)] != EFI_SECTION_COMPRESSION) {
    return TOVAN_OK;
  }
  if (Length > Size) {
    Details.Reason("the section declares %u bytes but %zu are present",
                   static_cast<unsigned>(Length), Size);
    return TOVAN_ERROR_DATA;
  }
  // A section shorter than its header is the module's to refuse.
  if (ReadSectionInfo(Section, Size, Info) && Info.section_type == TOVAN_SECTION_TYPE_COMPRESSION &&
      Info.sizes_consistent && Info.output_size > Room) {
    Details.Reason("the section decodes to %u bytes, more than the %zu allowed",
                   static_cast<unsigned>(Info.output_size), Room);
    return Overflow;
  }
  return TOVAN_OK;
}

tovan_result MapSectionStatus(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) {
    return TOVAN_OK;
  }
  return Status == EFI_OUT_OF_RESOURCES ? TOVAN_ERROR_MEMORY : TOVAN_ERROR_DATA;
}

// Runs Decompress on a checked section and copies its output to
// Destination, which has room for Info.output_size bytes.
tovan_result RunSectionService(const uint8_t* Section, const tovan_info& Info, uint8_t* Destination,
                               size_t& OutputSize, DetailsWriter& Details) {
  HostPei::HostPeiFoundation Foundation;
  // The pages that this section's output and the decoder's scratch need, and
  // no more: a section cannot make the module claim memory beyond them.
  const uint32_t Expected = Info.sizes_consistent ? Info.output_size : 0;
  Foundation.SetPageLimit(SCRATCH_PAGES + OutputPageCount(Expected));
  Foundation.SetPoisonFreshPages(false);
  VOID* Buffer = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = Decompress(
      &mDecompressPpi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Section), &Buffer, &Size);
  Details.ModuleStatus(Status);
  if (EFI_ERROR(Status)) {
    ExplainSectionRefusal(Section, Info, Status, Details);
    return MapSectionStatus(Status);
  }
  if (Size != Expected) {
    Details.Reason("the module produced %zu bytes where the headers declare %u",
                   static_cast<size_t>(Size), static_cast<unsigned>(Expected));
    return TOVAN_ERROR_INTERNAL;
  }
  if (Size > 0) {
    std::memcpy(Destination, Buffer, Size);
  }
  OutputSize = Size;
  return TOVAN_OK;
}

// The header calls: Info is written only when the header is all there.
tovan_result ReadHeaderInfo(const void* In, size_t InSize, tovan_info* Info,
                            bool (*Reader)(const uint8_t*, size_t, tovan_info&)) {
  if (BadInputArguments(In, InSize) || Info == nullptr) {
    return TOVAN_ERROR_ARGUMENT;
  }
  tovan_info Read;
  if (!Reader(static_cast<const uint8_t*>(In), InSize, Read)) {
    return TOVAN_ERROR_DATA;
  }
  *Info = Read;
  return TOVAN_OK;
}

}  // namespace
}  // namespace TovanLibrary

using namespace TovanLibrary;

extern "C" {

tovan_result tovan_decompress(const void* in, size_t in_size, void* out, size_t out_capacity,
                              size_t* out_size) {
  if (BadInputArguments(in, in_size) || (out == nullptr && out_capacity > 0) ||
      out_size == nullptr) {
    return TOVAN_ERROR_ARGUMENT;
  }
  const auto* Stream = static_cast<const uint8_t*>(in);
  DetailsWriter Details(nullptr);
  tovan_info Info;
  tovan_result Result =
      CheckStream(Stream, in_size, out_capacity, TOVAN_ERROR_OUTPUT_TOO_SMALL, Info, Details);
  if (Result != TOVAN_OK) {
    return Result;
  }
  // The decoder writes as it goes; the caller's buffer sees only a whole
  // output.
  MallocBuffer Output = AllocateOutput(Info.decoded_size);
  if (!Output) {
    return TOVAN_ERROR_MEMORY;
  }
  Result = RunDecoder(Stream, in_size, Output.get(), Details);
  if (Result != TOVAN_OK) {
    return Result;
  }
  if (Info.decoded_size > 0) {
    std::memcpy(out, Output.get(), Info.decoded_size);
  }
  *out_size = Info.decoded_size;
  return TOVAN_OK;
}

tovan_result tovan_decompress_alloc(const void* in, size_t in_size, size_t max_output, void** out,
                                    size_t* out_size, tovan_details* details) {
  DetailsWriter Details(details);
  if (BadInputArguments(in, in_size) || out == nullptr || out_size == nullptr) {
    return TOVAN_ERROR_ARGUMENT;
  }
  const auto* Stream = static_cast<const uint8_t*>(in);
  tovan_info Info;
  tovan_result Result = CheckStream(Stream, in_size, max_output, TOVAN_ERROR_LIMIT, Info, Details);
  if (Result != TOVAN_OK) {
    return Result;
  }
  MallocBuffer Output = AllocateOutput(Info.decoded_size);
  if (!Output) {
    Details.Reason("no memory for %u output bytes", static_cast<unsigned>(Info.decoded_size));
    return TOVAN_ERROR_MEMORY;
  }
  Result = RunDecoder(Stream, in_size, Output.get(), Details);
  if (Result != TOVAN_OK) {
    return Result;
  }
  *out_size = Info.decoded_size;
  *out = Output.release();
  return TOVAN_OK;
}

tovan_result tovan_decompress_section(const void* in, size_t in_size, void* out,
                                      size_t out_capacity, size_t* out_size,
                                      tovan_details* details) {
  DetailsWriter Details(details);
  if (BadInputArguments(in, in_size) || (out == nullptr && out_capacity > 0) ||
      out_size == nullptr) {
    return TOVAN_ERROR_ARGUMENT;
  }
  const auto* Section = static_cast<const uint8_t*>(in);
  tovan_info Info;
  const tovan_result Result =
      CheckSection(Section, in_size, out_capacity, TOVAN_ERROR_OUTPUT_TOO_SMALL, Info, Details);
  if (Result != TOVAN_OK) {
    return Result;
  }
  return RunSectionService(Section, Info, static_cast<uint8_t*>(out), *out_size, Details);
}

tovan_result tovan_decompress_section_alloc(const void* in, size_t in_size, size_t max_output,
                                            void** out, size_t* out_size, tovan_details* details) {
  DetailsWriter Details(details);
  if (BadInputArguments(in, in_size) || out == nullptr || out_size == nullptr) {
    return TOVAN_ERROR_ARGUMENT;
  }
  const auto* Section = static_cast<const uint8_t*>(in);
  tovan_info Info;
  tovan_result Result =
      CheckSection(Section, in_size, max_output, TOVAN_ERROR_LIMIT, Info, Details);
  if (Result != TOVAN_OK) {
    return Result;
  }
  MallocBuffer Output = AllocateOutput(Info.sizes_consistent ? Info.output_size : 0);
  if (!Output) {
    Details.Reason("no memory for %u output bytes", static_cast<unsigned>(Info.output_size));
    return TOVAN_ERROR_MEMORY;
  }
  size_t Size = 0;
  Result = RunSectionService(Section, Info, Output.get(), Size, Details);
  if (Result != TOVAN_OK) {
    return Result;
  }
  *out_size = Size;
  *out = Output.release();
  return TOVAN_OK;
}

void tovan_free(void* buffer) { std::free(buffer); }

tovan_result tovan_stream_info(const void* in, size_t in_size, tovan_info* info) {
  return ReadHeaderInfo(in, in_size, info, ReadStreamInfo);
}

tovan_result tovan_section_info(const void* in, size_t in_size, tovan_info* info) {
  return ReadHeaderInfo(in, in_size, info, ReadSectionInfo);
}

}  // extern "C"
