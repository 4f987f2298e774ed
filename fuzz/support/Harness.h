// SPDX-License-Identifier: BSD-2-Clause-Patent
// What each fuzz target does with one input, shared by the fuzz targets and
// by the regression test that replays every input a fuzzer ever kept.
//
// Each check returns an empty string when the module behaved as documented,
// and otherwise a description of the first thing that went wrong. Faults the
// module cannot survive (a read or write outside what it was given) stop the
// process at the guard pages or in the sanitizers instead.
#ifndef TOVAN_FUZZ_HARNESS_H_
#define TOVAN_FUZZ_HARNESS_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/StandardCompression.h"
#include "decompress/Decompress.h"
#include "fuzz/support/ReferenceDecoder.h"
#include "host/HostPeiFoundation.h"
#include "hostutil/Text.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/GuardedMemory.h"
#include "testsupport/ServiceCall.h"

namespace FuzzSupport {

// Outputs larger than this are refused by the host stand-in's page limit (in
// the service target) or folded below it (in the stream target), so that
// every input runs in milliseconds.
constexpr uint32_t MAX_FUZZ_OUTPUT = 256 * 1024;
constexpr uint32_t FOLDED_OUTPUT = 4096;
constexpr UINT64 FUZZ_PAGE_LIMIT = SectionPageBudget(MAX_FUZZ_OUTPUT);

constexpr uint8_t SLACK_FILL = 0x3C;

inline uint32_t Le24(const uint8_t* Bytes) {
  return uint32_t{Bytes[0]} | uint32_t{Bytes[1]} << 8 | uint32_t{Bytes[2]} << 16;
}
inline uint32_t Le32(const uint8_t* Bytes) { return Le24(Bytes) | uint32_t{Bytes[3]} << 24; }
inline void PutLe(uint8_t* Bytes, uint32_t Value, int Count) {
  for (int Index = 0; Index < Count; Index++) {
    Bytes[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

using TestSupport::GuardedRun;
using TestSupport::StandardSection;
using TestSupport::UNTOUCHED_BUFFER;
using TestSupport::UNTOUCHED_SIZE;
using TovanUtil::Hex;

// ---------------------------------------------------------------------------
// Inputs.

// A section from fuzz bytes. Shorter inputs are padded with zeros to the
// header of the form that the Size field selects, so that the checks here
// can read every header field (how much of it the module may read is up to
// the caller: see ServiceOptions::Readable). The module trusts the declared
// section length, so a length that claims more than the input holds is cut
// down to the input. Everything else is left as the fuzzer wrote it, both
// header forms included.
inline std::vector<uint8_t> SectionFromInput(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> Section(Data, Data + Size);
  const bool Extended = Section.size() >= 3 && Le24(Section.data()) == EFI_SECTION_SIZE_EXTENDED;
  const size_t HeaderLength =
      Extended ? sizeof(EFI_COMPRESSION_SECTION2) : sizeof(EFI_COMPRESSION_SECTION);
  if (Section.size() < HeaderLength) {
    Section.resize(HeaderLength, 0);
  }
  const uint32_t Available = static_cast<uint32_t>(Section.size());
  if (Extended) {
    if (Le32(&Section[4]) > Available) {
      PutLe(&Section[4], Available, 4);
    }
  } else if (Le24(Section.data()) > Available) {
    PutLe(Section.data(), Available, 3);
  }
  return Section;
}

// A stream from fuzz bytes: padded to its 8-byte header, a DecodedSize above
// MAX_FUZZ_OUTPUT folded to a few KiB (random words would otherwise make
// most runs decode a quarter megabyte), CompressedSize cut down to the bytes
// that follow the header. The stream ends right after its bitstream.
inline std::vector<uint8_t> StreamFromInput(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> Stream(Data, Data + Size);
  if (Stream.size() < STREAM_HEADER_SIZE) {
    Stream.resize(STREAM_HEADER_SIZE, 0);
  }
  const uint32_t DecodedSize = Le32(&Stream[DECODED_SIZE_OFFSET]);
  if (DecodedSize > MAX_FUZZ_OUTPUT) {
    PutLe(&Stream[DECODED_SIZE_OFFSET], DecodedSize % (FOLDED_OUTPUT + 1), 4);
  }
  const uint32_t Available = static_cast<uint32_t>(Stream.size() - STREAM_HEADER_SIZE);
  if (Le32(&Stream[COMPRESSED_SIZE_OFFSET]) > Available) {
    PutLe(&Stream[COMPRESSED_SIZE_OFFSET], Available, 4);
  }
  Stream.resize(STREAM_HEADER_SIZE + Le32(&Stream[COMPRESSED_SIZE_OFFSET]));
  return Stream;
}

// ---------------------------------------------------------------------------
// What a section should do, worked out from its header alone.

enum class Expect {
  InvalidParameter,  // not a compression section: nothing allocated
  ShortSection,      // declared length below the header: refused, nothing allocated
  NotFound,          // unknown compression type or refused stream header: nothing allocated
  StoredTooLong,     // UncompressedLength beyond the payload: refused, nothing allocated
  Stored,            // one allocation, then a copy
  Standard,          // scratch, output, then the decoder
};

struct SectionPlan {
  Expect Kind = Expect::InvalidParameter;
  uint32_t HeaderLength = 0;
  uint32_t PayloadSize = 0;
  uint32_t OutputSize = 0;  // UncompressedLength or DecodedSize
};

inline SectionPlan PlanSection(const std::vector<uint8_t>& Section) {
  SectionPlan Plan;
  if (Section[3] != EFI_SECTION_COMPRESSION) {
    return Plan;
  }
  const bool Extended = Le24(Section.data()) == EFI_SECTION_SIZE_EXTENDED;
  Plan.HeaderLength = Extended ? 13 : 9;
  const uint32_t Declared = Extended ? Le32(&Section[4]) : Le24(Section.data());
  const uint32_t Uncompressed = Le32(&Section[Extended ? 8 : 4]);
  const uint8_t Type = Section[Plan.HeaderLength - 1];
  if (Type != EFI_NOT_COMPRESSED && Type != EFI_STANDARD_COMPRESSION) {
    // The type is looked at only once the header is known to be whole; a
    // short section may be refused either way.
    Plan.Kind = Declared < Plan.HeaderLength ? Expect::ShortSection : Expect::NotFound;
    return Plan;
  }
  if (Declared < Plan.HeaderLength) {
    Plan.Kind = Expect::ShortSection;
    return Plan;
  }
  Plan.PayloadSize = Declared - Plan.HeaderLength;
  const uint8_t* Payload = &Section[Plan.HeaderLength];
  if (Type == EFI_NOT_COMPRESSED) {
    Plan.Kind = Uncompressed > Plan.PayloadSize ? Expect::StoredTooLong : Expect::Stored;
    Plan.OutputSize = Uncompressed;
    return Plan;
  }
  if (Plan.PayloadSize < STREAM_HEADER_SIZE ||
      Le32(Payload + COMPRESSED_SIZE_OFFSET) > Plan.PayloadSize - STREAM_HEADER_SIZE) {
    Plan.Kind = Expect::NotFound;
    return Plan;
  }
  Plan.Kind = Expect::Standard;
  Plan.OutputSize = Le32(Payload + DECODED_SIZE_OFFSET);
  return Plan;
}

// ---------------------------------------------------------------------------
// The section service.

struct ServiceOptions {
  UINT64 PageLimit = FUZZ_PAGE_LIMIT;
  EFI_STATUS SuccessStatus = EFI_SUCCESS;  // what a granted AllocatePages returns
  bool CompareWithReference = true;
  // The reference decode of the section's stream when the caller has it
  // already; otherwise it is worked out here.
  const ReferenceResult* Reference = nullptr;
  // How many leading bytes of the section are readable (0: all of them);
  // the rest lies on the guard page.
  size_t Readable = 0;
};

struct ServiceOutcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Output;  // on success
  std::string Failure;          // empty when every check passed
};

inline bool AllBytes(const uint8_t* Bytes, size_t Count, uint8_t Value) {
  for (size_t Index = 0; Index < Count; Index++) {
    if (Bytes[Index] != Value) {
      return false;
    }
  }
  return true;
}

// Calls Decompress on the section, placed read-only and flush against an
// inaccessible page, with scratch and output from a fresh guard-paged host
// stand-in, and checks status, out-parameters, allocations and the bytes
// around the output against what the header says.
inline ServiceOutcome CheckService(const std::vector<uint8_t>& Section,
                                   const ServiceOptions& Options = {}) {
  ServiceOutcome Outcome;
  const SectionPlan Plan = PlanSection(Section);
  HostPei::HostPeiFoundation Foundation;
  Foundation.SetPageLimit(Options.PageLimit);
  Foundation.SetSuccessStatus(Options.SuccessStatus);

  const size_t Readable =
      Options.Readable == 0 ? Section.size() : std::min(Options.Readable, Section.size());
  GuardedRun Input(Readable, SLACK_FILL);
  Input.Fill(Section.data(), Readable);
  Input.Seal();
  VOID* OutputBuffer = UNTOUCHED_BUFFER;
  UINTN OutputSize = UNTOUCHED_SIZE;
  Outcome.Status =
      Decompress(&mDecompressPpi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Input.Data()),
                 &OutputBuffer, &OutputSize);

  std::string& Failure = Outcome.Failure;
  const auto& Calls = Foundation.Allocations();
  for (const HostPei::AllocationRecord& Call : Calls) {
    if (Call.MemoryType != EfiBootServicesData) {
      Failure = "an allocation asked for memory type " + std::to_string(Call.MemoryType);
      return Outcome;
    }
  }
  const bool Failed = EFI_ERROR(Outcome.Status);
  if (Failed && (OutputBuffer != UNTOUCHED_BUFFER || OutputSize != UNTOUCHED_SIZE)) {
    Failure = "a failing call (" + Hex(Outcome.Status) + ") wrote an out-parameter";
    return Outcome;
  }
  auto Expected = [&](EFI_STATUS Status, size_t AllocationCount) -> bool {
    if (Outcome.Status != Status) {
      Failure = "status " + Hex(Outcome.Status) + ", expected " + Hex(Status);
      return false;
    }
    if (Calls.size() != AllocationCount) {
      Failure = std::to_string(Calls.size()) + " allocation calls, expected " +
                std::to_string(AllocationCount);
      return false;
    }
    return true;
  };

  switch (Plan.Kind) {
    case Expect::InvalidParameter:
      Expected(EFI_INVALID_PARAMETER, 0);
      return Outcome;
    case Expect::ShortSection:
    case Expect::StoredTooLong:
      // How these are refused is ours to choose; they must be refused
      // without allocating and without reading beyond the section.
      if (!Failed || Calls.size() != 0) {
        Failure = "a section whose lengths do not fit was not refused cleanly (status " +
                  Hex(Outcome.Status) + ")";
      }
      return Outcome;
    case Expect::NotFound:
      Expected(EFI_NOT_FOUND, 0);
      return Outcome;
    case Expect::Stored:
    case Expect::Standard:
      break;
  }

  const bool Standard = Plan.Kind == Expect::Standard;
  const UINT64 OutputPages = OutputPageCount(Plan.OutputSize);
  const UINT64 FirstPages = Standard ? SCRATCH_PAGES : OutputPages;
  const bool OutputFits = FirstPages <= Options.PageLimit &&
                          (!Standard || SectionPageBudget(Plan.OutputSize) <= Options.PageLimit);
  if (!OutputFits) {
    // The stand-in refuses the output pages: scratch pages stay, nothing else.
    if (Expected(EFI_OUT_OF_RESOURCES, Standard ? 2 : 1) &&
        Foundation.PagesAllocated() != (Standard ? SCRATCH_PAGES : 0)) {
      Failure = "out of resources left " + std::to_string(Foundation.PagesAllocated()) +
                " pages allocated";
    }
    return Outcome;
  }
  const size_t OutputCall = Standard ? 1 : 0;
  if (Calls.size() != OutputCall + 1) {
    Failure = std::to_string(Calls.size()) + " allocation calls for a servable section";
    return Outcome;
  }
  if (Standard && Calls[0].Pages != SCRATCH_PAGES) {
    Failure = "scratch allocation of " + std::to_string(Calls[0].Pages) + " pages";
    return Outcome;
  }
  if (Calls[OutputCall].Pages != OutputPages) {
    Failure = "output allocation of " + std::to_string(Calls[OutputCall].Pages) +
              " pages, expected " + std::to_string(OutputPages);
    return Outcome;
  }
  const uint8_t* Buffer = Calls[OutputCall].Address;
  const uint8_t* Start = Buffer + OUTPUT_START_OFFSET;
  const size_t RunBytes = static_cast<size_t>(OutputPages) * EFI_PAGE_SIZE;
  // The lead-in and everything behind the output's DecodedSize bytes keep the
  // stand-in's poison: the module writes only the output bytes.
  if (!AllBytes(Buffer, OUTPUT_START_OFFSET, HostPei::POISON_BYTE)) {
    Failure = "the first 4092 bytes of the output buffer were written";
    return Outcome;
  }
  const size_t Behind = RunBytes - OUTPUT_START_OFFSET - Plan.OutputSize;
  if (!AllBytes(Start + Plan.OutputSize, Behind, HostPei::POISON_BYTE)) {
    Failure = "bytes behind the output were written";
    return Outcome;
  }
  if (Standard) {
    const uint8_t* Scratch = Calls[0].Address;
    const size_t ScratchBytes = SCRATCH_PAGES * EFI_PAGE_SIZE;
    const size_t Used = Plan.OutputSize == 0 ? 0 : sizeof(DECODER_SCRATCH);
    if (!AllBytes(Scratch + Used, ScratchBytes - Used, HostPei::POISON_BYTE)) {
      Failure = Plan.OutputSize == 0 ? "scratch pages written for a DecodedSize of 0"
                                     : "scratch pages written beyond the DECODER_SCRATCH";
      return Outcome;
    }
  }

  if (!Standard) {
    if (!Expected(EFI_SUCCESS, 1)) {
      return Outcome;
    }
  } else if (Outcome.Status != EFI_SUCCESS && Outcome.Status != EFI_NOT_FOUND) {
    Failure = "decoder path returned " + Hex(Outcome.Status);
    return Outcome;
  }
  if (Outcome.Status == EFI_SUCCESS) {
    if (OutputSize != Plan.OutputSize) {
      Failure = "*OutputSize " + Hex(OutputSize) + ", expected " + Hex(Plan.OutputSize);
      return Outcome;
    }
    if (OutputBuffer != Start) {
      Failure = "*OutputBuffer is not 4092 bytes into the output allocation";
      return Outcome;
    }
    if (!Foundation.InsideAllocation(OutputBuffer, static_cast<size_t>(OutputSize) + 4)) {
      Failure = "output not inside the allocated run";
      return Outcome;
    }
    Outcome.Output.assign(Start, Start + OutputSize);
    if (!Standard && !std::equal(Outcome.Output.begin(), Outcome.Output.end(),
                                 Section.data() + Plan.HeaderLength)) {
      Failure = "stored payload copied wrongly";
      return Outcome;
    }
  }
  if (Standard && Options.CompareWithReference) {
    ReferenceResult Computed;
    if (Options.Reference == nullptr) {
      Computed = ReferenceDecoder::Decode(&Section[Plan.HeaderLength]);
    }
    const ReferenceResult& Reference = Options.Reference != nullptr ? *Options.Reference : Computed;
    if (!Reference.Anomaly.empty()) {
      Failure = "reference model: " + Reference.Anomaly;
    } else if ((Reference.End == ReferenceEnd::Complete) != (Outcome.Status == EFI_SUCCESS)) {
      Failure = "status " + Hex(Outcome.Status) + " but the reference decode " +
                (Reference.End == ReferenceEnd::Complete ? "completes" : "fails");
    } else if (Outcome.Status == EFI_SUCCESS && Outcome.Output != Reference.Output) {
      Failure = "output differs from the reference decode";
    }
  }
  return Outcome;
}

// ---------------------------------------------------------------------------
// DecompressStream on its own.

struct StreamOutcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Output;  // the DecodedSize bytes of the output run
  std::string Failure;
};

// A deterministic garbage byte sequence for the DECODER_SCRATCH.
inline void FillGarbage(uint8_t* Bytes, size_t Count, uint64_t Seed) {
  uint64_t State = Seed | 1;
  for (size_t Index = 0; Index < Count; Index++) {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    Bytes[Index] = static_cast<uint8_t>(State >> 24);
  }
}

inline uint64_t HashBytes(const std::vector<uint8_t>& Bytes) {
  uint64_t Hash = 1469598103934665603ull;
  for (uint8_t Byte : Bytes) {
    Hash = (Hash ^ Byte) * 1099511628211ull;
  }
  return Hash;
}

// Runs DecompressStream with the stream read-only and flush against a guard
// page, the output exactly DecodedSize bytes flush against another, and the
// DECODER_SCRATCH pre-filled with garbage and flush against a third. The
// stream's CompressedSize must not exceed the bytes that follow its header.
inline StreamOutcome CheckStream(const std::vector<uint8_t>& Stream,
                                 const ReferenceResult* Known = nullptr,
                                 bool CompareWithReference = true) {
  StreamOutcome Outcome;
  const uint32_t DecodedSize = Le32(&Stream[DECODED_SIZE_OFFSET]);
  // With nothing to decode, only the header may be read: nothing else is mapped.
  const size_t Visible = DecodedSize == 0 ? STREAM_HEADER_SIZE : Stream.size();
  GuardedRun Input(Visible, SLACK_FILL);
  Input.Fill(Stream.data(), Visible);
  Input.Seal();
  GuardedRun Output(DecodedSize, SLACK_FILL);
  GuardedRun Scratch(sizeof(DECODER_SCRATCH), SLACK_FILL);
  const uint64_t Seed = HashBytes(Stream);
  FillGarbage(Scratch.Data(), Scratch.Size(), Seed);
  std::memset(Output.Data(), 0xE7, DecodedSize);

  Outcome.Status = DecompressStream(Input.Data(), Le32(&Stream[COMPRESSED_SIZE_OFFSET]),
                                    Output.Data(), DecodedSize, Scratch.Data());
  Outcome.Output.assign(Output.Data(), Output.Data() + DecodedSize);

  std::string& Failure = Outcome.Failure;
  if (Outcome.Status != EFI_SUCCESS && Outcome.Status != EFI_INVALID_PARAMETER) {
    Failure = "DecompressStream returned " + Hex(Outcome.Status);
    return Outcome;
  }
  if (!Output.SlackIntact() || !Scratch.SlackIntact()) {
    Failure = "bytes below the output or the DECODER_SCRATCH were written";
    return Outcome;
  }
  if (DecodedSize == 0) {
    std::vector<uint8_t> Garbage(Scratch.Size());
    FillGarbage(Garbage.data(), Garbage.size(), Seed);
    if (Outcome.Status != EFI_SUCCESS ||
        std::memcmp(Garbage.data(), Scratch.Data(), Garbage.size()) != 0) {
      Failure = "a DecodedSize of 0 did more than succeed";
    }
    return Outcome;
  }
  if (CompareWithReference) {
    ReferenceResult Computed;
    if (Known == nullptr) {
      Computed = ReferenceDecoder::Decode(Stream.data());
    }
    const ReferenceResult& Reference = Known != nullptr ? *Known : Computed;
    const bool Complete = Reference.End == ReferenceEnd::Complete;
    if (!Reference.Anomaly.empty()) {
      Failure = "reference model: " + Reference.Anomaly;
    } else if (Complete != (Outcome.Status == EFI_SUCCESS)) {
      Failure = "status " + Hex(Outcome.Status) + " but the reference decode " +
                (Complete ? "completes" : "fails");
    } else if (Reference.Output.size() > Outcome.Output.size() ||
               !std::equal(Reference.Output.begin(), Reference.Output.end(),
                           Outcome.Output.begin())) {
      // On a failure only the bytes decoded before it are defined.
      Failure = "output differs from the reference decode";
    }
  }
  return Outcome;
}

// Ends the process with the description, for the fuzz targets.
inline void Require(const std::string& Failure, const char* Target) {
  if (!Failure.empty()) {
    std::fprintf(stderr, "%s: %s\n", Target, Failure.c_str());
    std::abort();
  }
}

}  // namespace FuzzSupport

#endif  // TOVAN_FUZZ_HARNESS_H_
