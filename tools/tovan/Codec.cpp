#include "Codec.h"

#include <algorithm>
#include <new>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/StandardCompression.h"
#include "decompress/Decompress.h"
#include "emulator/PeiEmulator.h"
#include "encoder/Encoder.h"
#include "host/HostPeiFoundation.h"

namespace TovanTool {
namespace {

OutputBytes Hold(std::vector<uint8_t>&& Bytes) {
  auto Owner = std::make_shared<std::vector<uint8_t>>(std::move(Bytes));
  return {Owner->data(), Owner->size(), Owner};
}

uint32_t LittleEndian32(const uint8_t* Bytes) {
  return uint32_t{Bytes[0]} | uint32_t{Bytes[1]} << 8 | uint32_t{Bytes[2]} << 16 |
         uint32_t{Bytes[3]} << 24;
}

}  // namespace

OutputBytes Compress(const uint8_t* Input, size_t Size, const CompressSettings& Settings) {
  const TovanEncoder::Level Level = Settings.Level == CompressionLevel::Fast
                                        ? TovanEncoder::Level::Fast
                                        : TovanEncoder::Level::Best;
  const TovanEncoder::SectionForm Form =
      Settings.Extended ? TovanEncoder::SectionForm::Extended : TovanEncoder::SectionForm::Auto;
  if (Settings.Raw) {
    return Hold(TovanEncoder::CompressStream(Input, Size, Level));
  }
  if (Settings.Store) {
    return Hold(TovanEncoder::MakeStoredSection(Input, Size, Form));
  }
  return Hold(TovanEncoder::MakeCompressedSection(Input, Size, Level, Form));
}

uint32_t PageBudget(uint64_t MaxOutput) {
  const auto Largest = static_cast<uint32_t>(std::min<uint64_t>(MaxOutput, UINT32_MAX));
  return SCRATCH_PAGES + OutputPageCount(Largest);
}

DecodeOutcome DecodeSection(const uint8_t* Section, size_t Size, uint32_t Pages) {
  (void)Size;  // the caller has checked that the declared length lies inside
  DecodeOutcome Outcome;
  // The pages belong to the stand-in, which unmaps them when it goes: it
  // lives as long as the output.
  auto Foundation = std::make_shared<HostPei::HostPeiFoundation>();
  Foundation->SetPageLimit(Pages);
  VOID* Buffer = nullptr;
  UINTN OutputSize = 0;
  Outcome.Status =
      Decompress(&mDecompressPpi, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Section),
                 &Buffer, &OutputSize);
  if (!EFI_ERROR(Outcome.Status)) {
    Outcome.Output = {static_cast<const uint8_t*>(Buffer), OutputSize, Foundation};
  }
  return Outcome;
}

DecodeOutcome DecodeStream(const uint8_t* Stream, size_t Size) {
  (void)Size;  // the caller has checked that CompressedSize lies inside
  DecodeOutcome Outcome;
  const uint32_t DecodedSize = LittleEndian32(Stream + 4);
  std::unique_ptr<DECODER_SCRATCH> Scratch(new (std::nothrow) DECODER_SCRATCH);
  std::shared_ptr<uint8_t> Output(new (std::nothrow) uint8_t[std::max<uint32_t>(DecodedSize, 1)],
                                  std::default_delete<uint8_t[]>());
  if (!Scratch || !Output) {
    Outcome.Status = EFI_OUT_OF_RESOURCES;
    return Outcome;
  }
  Outcome.Status = DecompressStream(Stream, Output.get(), Scratch.get());
  if (!EFI_ERROR(Outcome.Status)) {
    Outcome.Output = {Output.get(), DecodedSize, Output};
  }
  return Outcome;
}

DecodeOutcome DecodeSectionWithImage(const std::string& ImagePath,
                                     const std::vector<uint8_t>& Section, uint32_t Pages) {
  DecodeOutcome Outcome;
  PeiEmulator::EmulatorOptions Options;
  Options.PageLimit = Pages;
  PeiEmulator::EmulatedRun Run = PeiEmulator::RunDecompress(ImagePath, Section, Options);
  if (!Run.Completed) {
    Outcome.Fault = Run.Failure;
    return Outcome;
  }
  if (!Run.DecompressCalled) {
    Outcome.Fault = "the entry point did not install the PPI";
    return Outcome;
  }
  // The image answers with IA-32 status words.
  const uint32_t Status = Run.Decompress.Status;
  Outcome.Status = (Status & 0x80000000u) != 0 ? (EFI_ERROR_BIT | (Status & 0x7FFFFFFFu)) : Status;
  if (!EFI_ERROR(Outcome.Status)) {
    Outcome.Output = Hold(std::move(Run.Decompress.Output));
  }
  return Outcome;
}

}  // namespace TovanTool
