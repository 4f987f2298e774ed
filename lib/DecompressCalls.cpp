// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decompression calls, all four through one path (check the headers,
// check the room, allocate, run the module's code, deliver), and the two
// header calls. Bare streams go through DecompressStream, sections through
// the module's Decompress on a host PEI stand-in of the call's own.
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

// Clears what a failed decode left in the Room bytes of Destination that it
// was given, so that the caller never sees part of an output: the bytes its
// record counts as decoded and the few it may have stored ahead of them.
// Without the decode's own record (null, or another decode's) the whole
// room is cleared.
void ClearFailedOutput(uint8_t* Destination, size_t Room, const DECODER_SCRATCH* Record) {
  size_t Written = Room;
  if (Record != nullptr && Record->DestinationBase == Destination && Record->DecodedSize == Room) {
    Written = std::min<size_t>(Room, size_t{Record->OutputIndex} + DECODER_WRITE_AHEAD);
  }
  if (Written > 0) {
    std::memset(Destination, 0, Written);
  }
}

// DecompressStream on a checked stream into Destination, which has room for
// its DecodedSize. The decoder is given the sizes of the one header read
// that CheckInput checked, never the header again: the caller's buffer may
// change while the call runs. A failure clears what it wrote when
// ClearOnFailure asks (the caller's buffer; the library's own is freed).
tovan_result RunStreamDecoder(const uint8_t* Stream, size_t Size, const CheckedInput& Input,
                              uint8_t* Destination, bool ClearOnFailure, DetailsWriter& Details) {
  std::unique_ptr<DECODER_SCRATCH> Scratch(new (std::nothrow) DECODER_SCRATCH);
  if (!Scratch) {
    Details.Reason("no memory for the decoder's DECODER_SCRATCH");
    return TOVAN_ERROR_MEMORY;
  }
  const EFI_STATUS Status = DecompressStream(Stream, Input.Stream.CompressedSize, Destination,
                                             Input.Output, Scratch.get());
  Details.ModuleStatus(Status);
  if (EFI_ERROR(Status)) {
    if (ClearOnFailure) {
      ClearFailedOutput(Destination, Input.Output, Scratch.get());
    }
    ExplainStreamRefusal(Stream, Size, Details);
    return TOVAN_ERROR_DATA;
  }
  return TOVAN_OK;
}

// A bare stream decodes straight into where it is delivered.
tovan_result DeliverStream(const uint8_t* In, size_t InSize, const CheckedInput& Input,
                           const Delivery& To, size_t& OutputSize, DetailsWriter& Details) {
  const size_t Output = Input.Output;
  MallocBuffer Buffer;
  if (To.CallerBuffer == nullptr) {
    Buffer = AllocateOutput(Output);
    if (!Buffer) {
      Details.Reason("no memory for %zu output bytes", Output);
      return TOVAN_ERROR_MEMORY;
    }
  }
  uint8_t* Destination = Buffer ? Buffer.get() : To.CallerBuffer;
  const tovan_result Result = RunStreamDecoder(In, InSize, Input, Destination, !Buffer, Details);
  if (Result == TOVAN_OK) {
    if (Buffer) {
      *To.Allocated = Buffer.release();
    }
    OutputSize = Output;
  }
  return Result;
}

// The memory a section call lends the module through the stand-in in place
// of fresh pages, so that the section decodes where it is delivered: for
// the output's pages, a run placed so that the output (OUTPUT_START_OFFSET
// into the run, as the module lays it out) starts at the destination (the
// caller's buffer, or an allocation the library hands back; the module
// touches nothing of the run before its output), and for the scratch
// pages, page-aligned runs of the library's. Page counts tell the requests
// apart; where an output's count is the scratch's, the output is lent a
// scratch-sized run as well and copied out. The module reads the library's
// copy of the section, so the output it asks pages for is the checked one.
class SectionPages {
 public:
  SectionPages(uint8_t* CallerBuffer, uint32_t OutputSize)
      : Caller(CallerBuffer), Output(OutputSize) {}
  SectionPages(const SectionPages&) = delete;
  SectionPages& operator=(const SectionPages&) = delete;

  static EFI_PHYSICAL_ADDRESS Lend(void* Context, UINTN Pages, bool* Refused) {
    auto* Self = static_cast<SectionPages*>(Context);
    if (Pages == OutputPageCount(Self->Output) && Pages != SCRATCH_PAGES && !Self->OutputLent) {
      if (Self->Caller == nullptr) {
        Self->Allocated = AllocateOutput(Self->Output);
        if (!Self->Allocated) {
          *Refused = true;
          return 0;
        }
      }
      Self->OutputLent = true;
      return reinterpret_cast<uintptr_t>(Self->Destination()) - OUTPUT_START_OFFSET;
    }
    if (Pages == SCRATCH_PAGES && Self->ScratchRuns < MAX_SCRATCH_RUNS) {
      void* Run = nullptr;
      if (posix_memalign(&Run, EFI_PAGE_SIZE, SCRATCH_PAGES * EFI_PAGE_SIZE) != 0) {
        *Refused = true;
        return 0;
      }
      // No decode has started in this record yet (see ClearFailedOutput).
      static_cast<DECODER_SCRATCH*>(Run)->DestinationBase = nullptr;
      Self->Scratch[Self->ScratchRuns++].reset(static_cast<uint8_t*>(Run));
      return reinterpret_cast<uintptr_t>(Run);
    }
    return 0;
  }

  // Where the output is delivered; null until allocated when allocating.
  uint8_t* Destination() const { return Caller != nullptr ? Caller : Allocated.get(); }
  // Whether the module was lent the destination for its output, and so
  // decodes there.
  bool DestinationLent() const { return OutputLent; }
  bool InPlace(const void* Pages) const { return OutputLent && Pages == Destination(); }
  // The decoder's record, when the module was lent one scratch run.
  const DECODER_SCRATCH* Record() const {
    return ScratchRuns == 1 ? reinterpret_cast<const DECODER_SCRATCH*>(Scratch[0].get()) : nullptr;
  }
  // For an allocating call whose output was not lent its destination.
  bool AllocateDestination(size_t Size) {
    if (Caller == nullptr && !Allocated) {
      Allocated = AllocateOutput(Size);
    }
    return Destination() != nullptr;
  }
  uint8_t* ReleaseAllocated() { return Allocated.release(); }

 private:
  // The scratch request, and the output's when their counts are the same.
  static constexpr size_t MAX_SCRATCH_RUNS = 2;
  uint8_t* Caller;
  uint32_t Output;
  MallocBuffer Allocated;
  bool OutputLent = false;
  MallocBuffer Scratch[MAX_SCRATCH_RUNS];
  size_t ScratchRuns = 0;
};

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
  SectionPages Lent(To.CallerBuffer, Input.Output);
  HostPei::HostPeiFoundation Foundation;
  // The pages that this section's output and the decoder's scratch need, and
  // no more: a section cannot make the module claim memory beyond them.
  Foundation.SetPageLimit(SectionPageBudget(Input.Output));
  Foundation.SetPoisonFreshPages(false);
  Foundation.SetPageLender(SectionPages::Lend, &Lent);
  VOID* Pages = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = Decompress(
      &mDecompressPpi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(In), &Pages, &Size);
  Details.ModuleStatus(Status);
  // What the module wrote into the caller's buffer before it failed, or
  // before its output was refused, is cleared.
  const bool CallerHoldsOutput = To.CallerBuffer != nullptr && Lent.DestinationLent();
  if (EFI_ERROR(Status)) {
    ExplainSectionRefusal(In, Input, Status, Details);
    if (CallerHoldsOutput) {
      ClearFailedOutput(To.CallerBuffer, Input.Output, Lent.Record());
    }
    return MapSectionStatus(Status);
  }
  if (Size != Input.Output) {
    Details.Reason("the module produced %zu bytes where the headers declare %u",
                   static_cast<size_t>(Size), static_cast<unsigned>(Input.Output));
    if (CallerHoldsOutput) {
      ClearFailedOutput(To.CallerBuffer, Input.Output, nullptr);
    }
    return TOVAN_ERROR_INTERNAL;
  }
  // Contents that are a CRC32 section are checked, and only its data
  // delivered.
  auto* Contents = static_cast<uint8_t*>(Pages);
  const TovanFraming::Crc32Contents Crc32 = TovanFraming::ReadCrc32Section(Contents, Size);
  const std::string Crc32Refusal = TovanFraming::Crc32Refusal(Crc32);
  if (!Crc32Refusal.empty()) {
    Details.Reason("%s", Crc32Refusal.c_str());
    if (CallerHoldsOutput) {
      ClearFailedOutput(To.CallerBuffer, Size, nullptr);
    }
    return Crc32.Malformed.empty() ? TOVAN_ERROR_CHECKSUM : TOVAN_ERROR_DATA;
  }
  const size_t Start = Crc32.Present ? Crc32.DataOffset : 0;
  const size_t Delivered = Size - Start;
  if (Lent.InPlace(Contents)) {
    // Decoded where it is delivered; a CRC32 section's data moves to the
    // front.
    if (Start > 0) {
      std::memmove(Contents, Contents + Start, Delivered);
    }
  } else {
    // Decoded in a lent scratch-sized run (or, were the module to ask for
    // other pages, the stand-in's), at most a few pages.
    if (!Lent.AllocateDestination(Delivered)) {
      Details.Reason("no memory for %zu output bytes", Delivered);
      return TOVAN_ERROR_MEMORY;
    }
    if (Delivered > 0) {
      std::memcpy(Lent.Destination(), Contents + Start, Delivered);
    }
  }
  if (To.CallerBuffer == nullptr) {
    *To.Allocated = Lent.ReleaseAllocated();
  }
  OutputSize = Delivered;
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

uint32_t tovan_section_page_budget(uint64_t output_size) {
  // No section declares more than 32 bits of output; a larger size asks for
  // the most any section can need.
  return SectionPageBudget(static_cast<uint32_t>(std::min<uint64_t>(output_size, UINT32_MAX)));
}

}  // extern "C"
