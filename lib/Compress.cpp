// SPDX-License-Identifier: BSD-2-Clause-Patent
// The compression calls: one call over the encoder that copies its output
// into the caller's buffer and turns its exceptions into results, and the
// level-only calls as wrappers of it.
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "TovanPiTypes.h"
#include "encoder/Encoder.h"
#include "framing/Crc32Section.h"
#include "tovan/tovan.h"

namespace {

constexpr size_t SECTION_HEADER_MAX = sizeof(EFI_COMPRESSION_SECTION2);

bool LevelFromNumber(int Number, TovanEncoder::Level& Level) {
  switch (Number) {
    case TOVAN_LEVEL_FAST:
      Level = TovanEncoder::Level::Fast;
      return true;
    case TOVAN_LEVEL_BEST:
      Level = TovanEncoder::Level::Best;
      return true;
    default:
      return false;
  }
}

// Runs Encode, which returns the whole output, and hands it to the caller
// only when it fits.
template <typename EncodeFunction>
tovan_result EncodeInto(EncodeFunction Encode, void* Out, size_t OutCapacity, size_t* OutSize) {
  std::vector<uint8_t> Output;
  try {
    Output = Encode();
  } catch (const TovanEncoder::CompressionCancelled&) {
    return TOVAN_ERROR_CANCELLED;
  } catch (const std::bad_alloc&) {
    return TOVAN_ERROR_MEMORY;
  } catch (const std::length_error&) {
    return TOVAN_ERROR_INPUT_TOO_LARGE;
  } catch (...) {
    return TOVAN_ERROR_INTERNAL;
  }
  if (Output.size() > OutCapacity) {
    return TOVAN_ERROR_OUTPUT_TOO_SMALL;
  }
  if (!Output.empty()) {
    std::memcpy(Out, Output.data(), Output.size());
  }
  *OutSize = Output.size();
  return TOVAN_OK;
}

// The options as this library knows them: a caller built against an older
// header gives fewer bytes (none of today's fields may be missing), one
// built against a newer header more, which must then be 0.
bool ReadOptions(const tovan_compress_options* Given, tovan_compress_options& Options) {
  if (Given == nullptr || Given->options_size < sizeof(tovan_compress_options)) {
    return false;
  }
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Given);
  for (size_t Index = sizeof(tovan_compress_options); Index < Given->options_size; Index++) {
    if (Bytes[Index] != 0) {
      return false;
    }
  }
  std::memcpy(&Options, Given, sizeof(Options));
  return true;
}

// a + b, or SIZE_MAX when that does not fit.
size_t SaturatingAdd(size_t A, size_t B) { return A > SIZE_MAX - B ? SIZE_MAX : A + B; }

bool BadBuffers(const void* In, size_t InSize, const void* Out, size_t OutCapacity,
                const size_t* OutSize) {
  return (In == nullptr && InSize > 0) || (Out == nullptr && OutCapacity > 0) || OutSize == nullptr;
}

}  // namespace

extern "C" {

// No stored blocks exist in the format, so incompressible bytes cost a
// little more than a byte each. With the optimal code lengths the encoder
// chooses, a byte costs at most 9 bits (a flat 9-bit code covers all 510
// Char&Len symbols); block headers are allowed 512 bytes per 16 KiB. The
// encoder's own output on random bytes stays near size + size / 800.
// The sum cannot exceed SIZE_MAX by more than a factor of two, so it
// saturates rather than wraps.
size_t tovan_compress_bound(size_t size) {
  const size_t HeaderAllowance = (size / 16384 + 1) * 512;
  return SaturatingAdd(SaturatingAdd(size, size / 8), HeaderAllowance + 16);
}

size_t tovan_compress_section_bound(size_t size) {
  // Room for a CRC32 section's header too, whether asked for or not.
  return SaturatingAdd(
      tovan_compress_bound(SaturatingAdd(size, TovanFraming::CRC32_SECTION_HEADER_MAX)),
      SECTION_HEADER_MAX);
}

tovan_result tovan_compress_ex(const void* in, size_t in_size, void* out, size_t out_capacity,
                               size_t* out_size, int section,
                               const tovan_compress_options* options) {
  tovan_compress_options Chosen;
  if (BadBuffers(in, in_size, out, out_capacity, out_size) || !ReadOptions(options, Chosen)) {
    return TOVAN_ERROR_ARGUMENT;
  }
  const unsigned Flags = Chosen.flags;
  const unsigned KnownFlags =
      section != 0 ? TOVAN_SECTION_STORE | TOVAN_SECTION_EXTENDED | TOVAN_SECTION_CRC32 : 0u;
  const bool Store = (Flags & TOVAN_SECTION_STORE) != 0;
  TovanEncoder::EncoderOptions Encoding;
  Encoding.Threads = Chosen.threads;
  if ((Flags & ~KnownFlags) != 0 ||
      (!Store && !LevelFromNumber(Chosen.level, Encoding.CompressionLevel))) {
    return TOVAN_ERROR_ARGUMENT;
  }
  if (Chosen.progress != nullptr) {
    Encoding.Progress = [&Chosen](size_t Done, size_t Total) {
      return Chosen.progress(Chosen.progress_context, Done, Total) == 0;
    };
  }
  const auto* Data = static_cast<const uint8_t*>(in);
  // The data goes into the CRC32 section before it is compressed.
  std::vector<uint8_t> Wrapped;
  if ((Flags & TOVAN_SECTION_CRC32) != 0) {
    try {
      if (!TovanFraming::WrapInCrc32Section(Data, in_size, Wrapped)) {
        return TOVAN_ERROR_INPUT_TOO_LARGE;
      }
    } catch (const std::bad_alloc&) {
      return TOVAN_ERROR_MEMORY;
    }
    Data = Wrapped.data();
    in_size = Wrapped.size();
  }
  const uint64_t HeaderBytes = section != 0 ? SECTION_HEADER_MAX : 0;
  if (uint64_t{in_size} > UINT32_MAX - HeaderBytes) {
    return TOVAN_ERROR_INPUT_TOO_LARGE;
  }
  if (section == 0) {
    return EncodeInto([&] { return TovanEncoder::CompressStream(Data, in_size, Encoding); }, out,
                      out_capacity, out_size);
  }
  const TovanEncoder::SectionForm Form = (Flags & TOVAN_SECTION_EXTENDED) != 0
                                             ? TovanEncoder::SectionForm::Extended
                                             : TovanEncoder::SectionForm::Auto;
  if (Store) {
    return EncodeInto([&] { return TovanEncoder::MakeStoredSection(Data, in_size, Form); }, out,
                      out_capacity, out_size);
  }
  return EncodeInto(
      [&] { return TovanEncoder::MakeCompressedSection(Data, in_size, Encoding, Form); }, out,
      out_capacity, out_size);
}

tovan_result tovan_compress(const void* in, size_t in_size, void* out, size_t out_capacity,
                            size_t* out_size, int level) {
  tovan_compress_options Options = TOVAN_COMPRESS_OPTIONS_INIT;
  Options.level = level;
  return tovan_compress_ex(in, in_size, out, out_capacity, out_size, 0, &Options);
}

tovan_result tovan_compress_section(const void* in, size_t in_size, void* out, size_t out_capacity,
                                    size_t* out_size, int level, unsigned flags) {
  tovan_compress_options Options = TOVAN_COMPRESS_OPTIONS_INIT;
  Options.level = level;
  Options.flags = flags;
  return tovan_compress_ex(in, in_size, out, out_capacity, out_size, 1, &Options);
}

}  // extern "C"
