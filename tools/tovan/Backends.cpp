/*
 * Decodes compression sections and bare streams and returns a status with a copy of the output
 * bytes. A section goes either to the Decompress linked into the tool, whose page supply is capped
 * from physical memory, or to an image run in the emulator; a bare stream goes straight to
 * DecompressStream. A refusal carries the decoder's own status. An image run that gave no answer
 * sets ImageFault and leaves Status at EFI_SUCCESS, so callers have to test that flag as well.
 */
#include "Backends.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
#include "decompress/Decompress.h"
#include "emulator/PeiEmulator.h"
#include "host/HostPeiFoundation.h"

namespace TovanTool {
namespace {

// Pages the stand-in may hand out: half of the machine's memory, and never
// less than its own default, so that a section claiming a huge output is
// refused instead of exhausting the machine.
UINT64 PageLimit() {
  const long Pages = sysconf(_SC_PHYS_PAGES);
  const long PageSize = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot determine, which would become a huge count once cast to
  // unsigned.
  if (Pages <= 0 || PageSize <= 0) {
    return HostPei::DEFAULT_PAGE_LIMIT;
  }
  // Multiplying by the host's page size first makes the result independent of it: 16 GiB gives
  // 2097152 EFI pages with 4 KiB or 16 KiB host pages alike.
  const UINT64 Half =
      static_cast<UINT64>(Pages) * static_cast<UINT64>(PageSize) / 2 / EFI_PAGE_SIZE;
  return std::max<UINT64>(Half, HostPei::DEFAULT_PAGE_LIMIT);
}

}  // namespace

DecodeOutcome DecodeSectionWithHostModule(const std::vector<uint8_t>& Section) {
  DecodeOutcome Outcome;
  HostPei::HostPeiFoundation Foundation;
  // The cap has to be in place before Decompress asks for pages.
  Foundation.SetPageLimit(PageLimit());
  VOID* OutputBuffer = nullptr;
  UINTN OutputSize = 0;
  Outcome.Status =
      Decompress(&mDecompressPpi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Section.data()),
                 &OutputBuffer, &OutputSize);
  if (EFI_ERROR(Outcome.Status)) {
    Outcome.Detail = "the module refused the section";
    return Outcome;
  }
  // The pages belong to the stand-in, which unmaps them when it goes.
  const auto* Start = static_cast<const uint8_t*>(OutputBuffer);
  Outcome.Output.assign(Start, Start + OutputSize);
  return Outcome;
}

SectionBackend ImageBackend(const std::string& ImagePath) {
  // The path is captured by value because the returned function may outlive the argument.
  return [ImagePath](const std::vector<uint8_t>& Section) {
    DecodeOutcome Outcome;
    const PeiEmulator::EmulatedRun Run = PeiEmulator::RunDecompress(ImagePath, Section);
    if (!Run.Completed) {
      Outcome.ImageFault = true;
      Outcome.Detail = Run.Failure;
      return Outcome;
    }
    if (!Run.DecompressCalled) {
      Outcome.ImageFault = true;
      Outcome.Detail = "the entry point did not install the PPI";
      return Outcome;
    }
    // The image answers with status words of its own width.
    Outcome.Status = Run.Decompress.WideStatus();
    if (EFI_ERROR(Outcome.Status)) {
      Outcome.Detail = "the image refused the section";
      return Outcome;
    }
    Outcome.Output = Run.Decompress.Output;
    return Outcome;
  };
}

DecodeOutcome DecodeRawStream(const std::vector<uint8_t>& Stream) {
  DecodeOutcome Outcome;
  // Little-endian size from bytes 4 to 7, so 00 10 00 00 gives 4096; the stream must hold at least
  // these eight bytes.
  const uint32_t DecodedSize = uint32_t{Stream[4]} | uint32_t{Stream[5]} << 8 |
                               uint32_t{Stream[6]} << 16 | uint32_t{Stream[7]} << 24;
  std::unique_ptr<DECODER_SCRATCH> Scratch(new (std::nothrow) DECODER_SCRATCH);
  // With nothrow, a failed allocation becomes a status here instead of an exception.
  std::unique_ptr<uint8_t[]> Output(new (std::nothrow) uint8_t[std::max<uint32_t>(DecodedSize, 1)]);
  if (!Scratch || !Output) {
    Outcome.Status = EFI_OUT_OF_RESOURCES;
    Outcome.Detail = "no memory for " + std::to_string(DecodedSize) + " output bytes";
    return Outcome;
  }
  Outcome.Status = DecompressStream(Stream.data(), Output.get(), Scratch.get());
  if (EFI_ERROR(Outcome.Status)) {
    Outcome.Detail = "the decoder refused the stream";
    return Outcome;
  }
  Outcome.Output.assign(Output.get(), Output.get() + DecodedSize);
  return Outcome;
}

}  // namespace TovanTool
