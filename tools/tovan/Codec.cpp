// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/tovan/Codec.h"

#include <algorithm>
#include <new>

#include "tools/tovan/ImageRun.h"
#include "emulator/PeiEmulator.h"
#include "tovan/tovan.h"

namespace TovanTool {
namespace {

// Brings libtovan's calls and the emulated image run to common result types. Both library decoders
// pass their result, details and buffer through FromLibrary, and the image run fills the same
// DecodeOutcome, so a caller handles one shape. Output bytes are not copied here: each OutputBytes
// points into the buffer where they were made and shares its ownership. A caller must therefore
// keep the Owner for as long as it uses Data.
OutputBytes Hold(std::vector<uint8_t>&& Bytes) {
  auto Owner = std::make_shared<std::vector<uint8_t>>(std::move(Bytes));
  return {Owner->data(), Owner->size(), Owner};
}

DecodeOutcome FromLibrary(tovan_result Result, const tovan_details& Details, void* Buffer,
                          size_t Size) {
  DecodeOutcome Outcome;
  Outcome.Result = Result;
  Outcome.ModuleRan = Details.module_called != 0;
  Outcome.Status = Details.status;
  // Buffer is taken over only on TOVAN_OK; otherwise Output stays empty and the reason is filled
  // in instead.
  if (Result == TOVAN_OK) {
    // The library allocated the buffer, so tovan_free must release it, once the last copy of Owner
    // is gone.
    Outcome.Output = {static_cast<const uint8_t*>(Buffer), Size,
                      std::shared_ptr<void>(Buffer, tovan_free)};
    return Outcome;
  }
  Outcome.Reason = Details.reason;
  Outcome.LooksLikeOtherKind = Details.looks_like_other_kind != 0;
  return Outcome;
}

// With a timeout of 120 s the whole child run gets 2 * 120 + 30 = 270 s.
constexpr unsigned IMAGE_RUN_MARGIN_SECONDS = 30;

// Clamps instead of truncating: with a 32-bit size_t, a limit of 5 GiB would otherwise wrap to 1
// GiB.
size_t AsSize(uint64_t Value) { return static_cast<size_t>(std::min<uint64_t>(Value, SIZE_MAX)); }

}  // namespace

bool TooLargeToCompress(uint64_t Size, bool Raw) {
  // Tested before the cast, which would cut a 64-bit file size down to a small, acceptable one on
  // a 32-bit host.
  if (Size > SIZE_MAX) {
    return true;
  }
  const auto Bytes = static_cast<size_t>(Size);
  return (Raw ? tovan_compress_bound(Bytes) : tovan_compress_section_bound(Bytes)) == SIZE_MAX;
}

bool Compress(const uint8_t* Input, size_t Size, const tovan_compress_options& Options, bool Raw,
              OutputBytes& Made, std::string& Error) {
  // The bound of an input over the format's limit is SIZE_MAX, which no
  // allocation meets: that is a refusal of the input, not a lack of memory.
  if (TooLargeToCompress(Size, Raw)) {
    Error = tovan_result_string(TOVAN_ERROR_INPUT_TOO_LARGE);
    return false;
  }
  const size_t Bound = Raw ? tovan_compress_bound(Size) : tovan_compress_section_bound(Size);
  // With nothrow, a failed buffer allocation gives null and becomes an Error below. The array
  // deleter is needed because shared_ptr<uint8_t> would otherwise use plain delete on an array.
  std::shared_ptr<uint8_t> Buffer(new (std::nothrow) uint8_t[std::max<size_t>(Bound, 1)],
                                  std::default_delete<uint8_t[]>());
  if (!Buffer) {
    Error = tovan_result_string(TOVAN_ERROR_MEMORY);
    return false;
  }
  size_t Written = 0;
  const tovan_result Result =
      tovan_compress_ex(Input, Size, Buffer.get(), Bound, &Written, Raw ? 0 : 1, &Options);
  if (Result != TOVAN_OK) {
    Error = tovan_result_string(Result);
    return false;
  }
  // Made is set only on success. Its Size is what was written, though the owner keeps the whole
  // buffer of Bound bytes alive.
  Made = {Buffer.get(), Written, Buffer};
  return true;
}

DecodeOutcome DecodeSection(const uint8_t* Section, size_t Size, uint64_t MaxOutput) {
  void* Buffer = nullptr;
  size_t OutputSize = 0;
  tovan_details Details;
  const tovan_result Result = tovan_decompress_section_alloc(Section, Size, AsSize(MaxOutput),
                                                             &Buffer, &OutputSize, &Details);
  return FromLibrary(Result, Details, Buffer, OutputSize);
}

DecodeOutcome DecodeStream(const uint8_t* Stream, size_t Size, uint64_t MaxOutput) {
  void* Buffer = nullptr;
  size_t OutputSize = 0;
  tovan_details Details;
  const tovan_result Result =
      tovan_decompress_alloc(Stream, Size, AsSize(MaxOutput), &Buffer, &OutputSize, &Details);
  return FromLibrary(Result, Details, Buffer, OutputSize);
}

std::string CheckImage(const std::string& ImagePath, std::string& Architecture) {
  PeiEmulator::EmulatedFoundation Foundation;
  if (!Foundation.Load(ImagePath)) {
    return Foundation.Error();
  }
  // Architecture is written only when the image loads; on failure the caller's string is
  // unchanged.
  Architecture = Foundation.Arch()->Name;
  return "";
}

DecodeOutcome DecodeSectionWithImage(const std::string& ImagePath,
                                     const std::vector<uint8_t>& Section, uint32_t Pages,
                                     unsigned TimeoutSeconds) {
  DecodeOutcome Outcome;
  PeiEmulator::EmulatorOptions Options;
  Options.PageLimit = Pages;
  Options.TimeoutSeconds = TimeoutSeconds;
  // Each call into the image has TimeoutSeconds; the whole run, in a
  // process of its own, has both calls' time and a margin for loading.
  ImageAnswer Run =
      RunImageInChild(ImagePath, Section, Options, 2 * TimeoutSeconds + IMAGE_RUN_MARGIN_SECONDS);
  if (!Run.Completed) {
    Outcome.TimedOut = Run.TimedOut;
    Outcome.Problem = Run.TimedOut
                          ? "timed out: the image did not finish within " +
                                std::to_string(TimeoutSeconds) + " s (--timeout gives it longer)"
                          : "the image run failed: " + Run.Failure;
    return Outcome;
  }
  // The child can finish without a PPI to call, and then there is no status to report, so this is
  // a Problem and not a refusal.
  if (!Run.DecompressCalled) {
    Outcome.Problem = "the image run failed: the entry point did not install the PPI";
    return Outcome;
  }
  Outcome.ModuleRan = true;
  Outcome.Status = Run.Status;
  // Refused reads bit 63 of the Status just stored, so the assignment must come first. A refusal
  // leaves Output empty.
  if (!Outcome.Refused()) {
    Outcome.Output = Hold(std::move(Run.Output));
  }
  return Outcome;
}

}  // namespace TovanTool
