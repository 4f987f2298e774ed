// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decompression calls, all four through one path (check the headers,
// check the room, allocate, run the module's code, deliver), and the two
// header calls. Bare streams go through DecompressStream, sections through
// the module's Decompress on a host PEI stand-in of the call's own.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/StandardCompression.h"
#include "decompress/Decompress.h"
#include "framing/Crc32Section.h"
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

// Anonymous pages for an output decoded before it reaches the caller's
// buffer, so that MoveOut can give them back as it copies.
class PageRun {
 public:
  explicit PageRun(size_t Size) : Length(std::max<size_t>(Size, 1)) {
    void* Mapping =
        mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Start = Mapping == MAP_FAILED ? nullptr : static_cast<uint8_t*>(Mapping);
  }
  ~PageRun() {
    if (Start != nullptr) {
      munmap(Start, Length);
    }
  }
  PageRun(const PageRun&) = delete;
  PageRun& operator=(const PageRun&) = delete;
  uint8_t* Data() const { return Start; }

 private:
  uint8_t* Start = nullptr;
  size_t Length;
};

// Copies Size bytes from anonymous pages (a PageRun, or the stand-in's pages)
// to Destination a step at a time, giving each copied step's whole pages back
// to the system, so that the source and a fresh destination together stay
// near one output in memory. The source reads as zero afterwards.
void MoveOut(uint8_t* Destination, uint8_t* Source, size_t Size) {
  constexpr size_t STEP = size_t{1} << 20;
  const auto Page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (size_t Done = 0; Done < Size;) {
    const size_t Step = std::min(STEP, Size - Done);
    std::memcpy(Destination + Done, Source + Done, Step);
    const uintptr_t First = (reinterpret_cast<uintptr_t>(Source + Done) + Page - 1) & ~(Page - 1);
    const uintptr_t End = reinterpret_cast<uintptr_t>(Source + Done + Step) & ~(Page - 1);
    if (End > First) {
      madvise(reinterpret_cast<void*>(First), End - First, MADV_DONTNEED);
    }
    Done += Step;
  }
}

// Where a call's output goes: the caller's buffer, or memory the library
// allocates and hands back.
struct Delivery {
  uint8_t* CallerBuffer = nullptr;  // null when allocating
  size_t Room = 0;                  // out_capacity, or max_output
  tovan_result Overflow = TOVAN_OK;
  void** Allocated = nullptr;  // set when allocating
};

tovan_result MapSectionStatus(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) {
    return TOVAN_OK;
  }
  return Status == EFI_OUT_OF_RESOURCES ? TOVAN_ERROR_MEMORY : TOVAN_ERROR_DATA;
}

// DecompressStream on a checked stream into Destination, which has room for
// its DecodedSize. The decoder is given the sizes of the one header read
// that CheckInput checked, never the header again: the caller's buffer may
// change while the call runs.
tovan_result RunStreamDecoder(const uint8_t* Stream, size_t Size, const CheckedInput& Input,
                              uint8_t* Destination, DetailsWriter& Details) {
  std::unique_ptr<DECODER_SCRATCH> Scratch(new (std::nothrow) DECODER_SCRATCH);
  if (!Scratch) {
    Details.Reason("no memory for the decoder's DECODER_SCRATCH");
    return TOVAN_ERROR_MEMORY;
  }
  const EFI_STATUS Status = DecompressStream(Stream, Input.Stream.CompressedSize, Destination,
                                             Input.Output, Scratch.get());
  Details.ModuleStatus(Status);
  if (EFI_ERROR(Status)) {
    ExplainStreamRefusal(Stream, Size, Details);
    return TOVAN_ERROR_DATA;
  }
  return TOVAN_OK;
}

tovan_result DeliverStream(const uint8_t* In, size_t InSize, const CheckedInput& Input,
                           const Delivery& To, size_t& OutputSize, DetailsWriter& Details) {
  const size_t Output = Input.Output;
  if (To.CallerBuffer == nullptr) {
    // Decoded where it is handed back.
    MallocBuffer Buffer = AllocateOutput(Output);
    if (!Buffer) {
      Details.Reason("no memory for %zu output bytes", Output);
      return TOVAN_ERROR_MEMORY;
    }
    const tovan_result Result = RunStreamDecoder(In, InSize, Input, Buffer.get(), Details);
    if (Result == TOVAN_OK) {
      *To.Allocated = Buffer.release();
      OutputSize = Output;
    }
    return Result;
  }
  // The decoder writes as it goes; the caller's buffer sees only a whole
  // output.
  const PageRun Pages(Output);
  if (Pages.Data() == nullptr) {
    Details.Reason("no memory for %zu output bytes", Output);
    return TOVAN_ERROR_MEMORY;
  }
  const tovan_result Result = RunStreamDecoder(In, InSize, Input, Pages.Data(), Details);
  if (Result == TOVAN_OK) {
    MoveOut(To.CallerBuffer, Pages.Data(), Output);
    OutputSize = Output;
  }
  return Result;
}

// Why Decompress answered Status for the checked section.
void ExplainSectionRefusal(const uint8_t* Section, const CheckedInput& Input, EFI_STATUS Status,
                           DetailsWriter& Details) {
  const TovanFraming::SectionFraming& Framing = Input.Section;
  if (EFI_ERROR(Framing.Verdict.Status)) {
    Details.Reason("%s", Framing.Verdict.Reason.c_str());
  } else if (Status == EFI_OUT_OF_RESOURCES) {
    Details.Reason("no pages for %u output bytes", static_cast<unsigned>(Input.Output));
  } else if (Framing.HasStream) {
    ExplainStreamRefusal(Section + Framing.Header.HeaderLength, Framing.PayloadSize, Details);
  }
}

tovan_result DeliverSection(const uint8_t* In, const CheckedInput& Input, const Delivery& To,
                            size_t& OutputSize, DetailsWriter& Details) {
  MallocBuffer Buffer;
  if (To.CallerBuffer == nullptr) {
    Buffer = AllocateOutput(Input.Output);
    if (!Buffer) {
      Details.Reason("no memory for %u output bytes", static_cast<unsigned>(Input.Output));
      return TOVAN_ERROR_MEMORY;
    }
  }
  HostPei::HostPeiFoundation Foundation;
  // The pages that this section's output and the decoder's scratch need, and
  // no more: a section cannot make the module claim memory beyond them.
  Foundation.SetPageLimit(SectionPageBudget(Input.Output));
  Foundation.SetPoisonFreshPages(false);
  VOID* Pages = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = Decompress(
      &mDecompressPpi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(In), &Pages, &Size);
  Details.ModuleStatus(Status);
  if (EFI_ERROR(Status)) {
    ExplainSectionRefusal(In, Input, Status, Details);
    return MapSectionStatus(Status);
  }
  if (Size != Input.Output) {
    Details.Reason("the module produced %zu bytes where the headers declare %u",
                   static_cast<size_t>(Size), static_cast<unsigned>(Input.Output));
    return TOVAN_ERROR_INTERNAL;
  }
  // Contents that are a CRC32 section are checked, and only its data
  // delivered.
  auto* Contents = static_cast<uint8_t*>(Pages);
  const TovanFraming::Crc32Contents Crc32 = TovanFraming::ReadCrc32Section(Contents, Size);
  const std::string Crc32Refusal = TovanFraming::Crc32Refusal(Crc32);
  if (!Crc32Refusal.empty()) {
    Details.Reason("%s", Crc32Refusal.c_str());
    return Crc32.Malformed.empty() ? TOVAN_ERROR_CHECKSUM : TOVAN_ERROR_DATA;
  }
  const size_t Start = Crc32.Present ? Crc32.DataOffset : 0;
  // The stand-in's pages are anonymous mappings of its own, freed with it.
  uint8_t* Destination = To.CallerBuffer != nullptr ? To.CallerBuffer : Buffer.get();
  MoveOut(Destination, Contents + Start, Size - Start);
  if (Buffer) {
    *To.Allocated = Buffer.release();
  }
  OutputSize = Size - Start;
  return TOVAN_OK;
}

// The bytes of a section that the module may read: the whole declared
// section, never less than its header (whose fields it reads before judging
// the length), only the common header when the type byte already refuses it,
// and nothing past the input.
size_t ModuleReadSpan(const uint8_t* In, size_t InSize) {
  if (InSize < sizeof(EFI_COMMON_SECTION_HEADER)) {
    return InSize;
  }
  const TovanFraming::SectionHeaderInfo Header = TovanFraming::ReadSectionHeader(In, InSize);
  const size_t Span = Header.Type == EFI_SECTION_COMPRESSION
                          ? std::max<size_t>(Header.SectionLength, Header.HeaderLength)
                          : Header.HeaderLength;
  return std::min(Span, InSize);
}

// The one path of the four decompression calls.
tovan_result DecodeInput(bool Section, const void* In, size_t InSize, const Delivery& To,
                         size_t* OutSize, DetailsWriter& Details) {
  const auto* Bytes = static_cast<const uint8_t*>(In);
  // The module reads a section's headers again and trusts them, and the
  // caller's buffer may change while the call runs: the library checks, and
  // the module decodes, one private copy of the section. (A bare stream's
  // decoder is given the checked sizes and never reads its header.)
  MallocBuffer SectionCopy;
  size_t CheckedSize = InSize;
  if (Section) {
    CheckedSize = ModuleReadSpan(Bytes, InSize);
    SectionCopy = AllocateOutput(CheckedSize);
    if (!SectionCopy) {
      Details.Reason("no memory for a copy of the %zu-byte section", CheckedSize);
      return TOVAN_ERROR_MEMORY;
    }
    if (CheckedSize > 0) {
      std::memcpy(SectionCopy.get(), Bytes, CheckedSize);
    }
  }
  const uint8_t* Checked = Section ? SectionCopy.get() : Bytes;
  const CheckedInput Input = CheckInput(Section, Checked, CheckedSize, Details);
  if (Input.Result != TOVAN_OK) {
    NoteOtherKind(Section, Bytes, InSize, Details);
    return Input.Result;
  }
  // A section the module refuses from its headers runs all the same, so that
  // the caller learns the module's own status; it allocates nothing. The
  // room is that of the declared output, CRC32 section or not.
  if (Input.HeadersPass() && Input.Output > To.Room) {
    Details.Reason("the %s decodes to %u bytes, more than the %zu allowed",
                   Section ? "section" : "stream", static_cast<unsigned>(Input.Output), To.Room);
    return To.Overflow;
  }
  size_t Size = 0;
  const tovan_result Result = Section ? DeliverSection(Checked, Input, To, Size, Details)
                                      : DeliverStream(Bytes, InSize, Input, To, Size, Details);
  if (Result == TOVAN_OK) {
    *OutSize = Size;
  } else if (Result == TOVAN_ERROR_DATA) {
    NoteOtherKind(Section, Bytes, InSize, Details);
  }
  return Result;
}

bool BadInputArguments(const void* In, size_t InSize) { return In == nullptr && InSize > 0; }

tovan_result IntoBuffer(bool Section, const void* In, size_t InSize, void* Out, size_t OutCapacity,
                        size_t* OutSize, tovan_details* Target) {
  DetailsWriter Details(Target);
  if (BadInputArguments(In, InSize) || (Out == nullptr && OutCapacity > 0) || OutSize == nullptr) {
    return TOVAN_ERROR_ARGUMENT;
  }
  // An empty buffer may come without a pointer; nothing is written to it.
  uint8_t Nothing = 0;
  Delivery To;
  To.CallerBuffer = Out != nullptr ? static_cast<uint8_t*>(Out) : &Nothing;
  To.Room = OutCapacity;
  To.Overflow = TOVAN_ERROR_OUTPUT_TOO_SMALL;
  return DecodeInput(Section, In, InSize, To, OutSize, Details);
}

tovan_result Allocating(bool Section, const void* In, size_t InSize, size_t MaxOutput, void** Out,
                        size_t* OutSize, tovan_details* Target) {
  DetailsWriter Details(Target);
  if (BadInputArguments(In, InSize) || Out == nullptr || OutSize == nullptr) {
    return TOVAN_ERROR_ARGUMENT;
  }
  Delivery To;
  To.Room = MaxOutput;
  To.Overflow = TOVAN_ERROR_LIMIT;
  To.Allocated = Out;
  return DecodeInput(Section, In, InSize, To, OutSize, Details);
}

}  // namespace
}  // namespace TovanLibrary

using namespace TovanLibrary;

extern "C" {

tovan_result tovan_decompress(const void* in, size_t in_size, void* out, size_t out_capacity,
                              size_t* out_size, tovan_details* details) {
  return IntoBuffer(false, in, in_size, out, out_capacity, out_size, details);
}

tovan_result tovan_decompress_section(const void* in, size_t in_size, void* out,
                                      size_t out_capacity, size_t* out_size,
                                      tovan_details* details) {
  return IntoBuffer(true, in, in_size, out, out_capacity, out_size, details);
}

tovan_result tovan_decompress_alloc(const void* in, size_t in_size, size_t max_output, void** out,
                                    size_t* out_size, tovan_details* details) {
  return Allocating(false, in, in_size, max_output, out, out_size, details);
}

tovan_result tovan_decompress_section_alloc(const void* in, size_t in_size, size_t max_output,
                                            void** out, size_t* out_size, tovan_details* details) {
  return Allocating(true, in, in_size, max_output, out, out_size, details);
}

void tovan_free(void* buffer) { std::free(buffer); }

}  // extern "C"
