// SPDX-License-Identifier: BSD-2-Clause-Patent
// The compression calls: one call over the encoder, which writes straight
// into the caller's buffer (and clears what it wrote when it fails), that
// turns its exceptions into results, and the level-only calls as wrappers
// of it.
#include <algorithm>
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

// The format's sizes are 32 bits: the largest input each kind of call
// accepts (a section's header must fit beside it), and the largest stream
// (its 8-byte header and a 32-bit CompressedSize) and section (a 32-bit
// ExtendedSize) that one can write.
constexpr uint64_t LARGEST_STREAM_INPUT = UINT32_MAX;
constexpr uint64_t LARGEST_SECTION_INPUT = UINT32_MAX - SECTION_HEADER_MAX;
constexpr uint64_t LARGEST_STREAM = uint64_t{UINT32_MAX} + 8;
constexpr uint64_t LARGEST_SECTION = UINT32_MAX;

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

// Runs Encode, which writes straight into the caller's buffer and returns
// its size, and turns the encoder's exceptions into results. A failed
// Encode has cleared what it wrote there.
template <typename EncodeFunction>
tovan_result EncodeInto(EncodeFunction Encode, size_t* OutSize) {
  size_t Written = 0;
  try {
    Written = Encode();
  } catch (const TovanEncoder::OutputTooSmall&) {
    return TOVAN_ERROR_OUTPUT_TOO_SMALL;
  } catch (const TovanEncoder::CompressionCancelled&) {
    return TOVAN_ERROR_CANCELLED;
  } catch (const std::bad_alloc&) {
    return TOVAN_ERROR_MEMORY;
  } catch (const std::length_error&) {
    return TOVAN_ERROR_INPUT_TOO_LARGE;
  } catch (...) {
    return TOVAN_ERROR_INTERNAL;
  }
  *OutSize = Written;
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

// The encoder's largest stream for Size input bytes (see tovan_compress_bound),
// before the format's limits.
uint64_t StreamWorstCase(uint64_t Size) {
  const uint64_t HeaderAllowance = (Size / 16384 + 1) * 512;
  return Size + Size / 8 + HeaderAllowance + 16;
}

size_t AsSize(uint64_t Value) { return Value > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(Value); }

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
// Nothing written exceeds the format's largest stream or section, so the
// bounds stop there; an input the call refuses as too large has no bound
// but SIZE_MAX.
size_t tovan_compress_bound(size_t size) {
  if (uint64_t{size} > LARGEST_STREAM_INPUT) {
    return SIZE_MAX;
  }
  return AsSize(std::min(StreamWorstCase(size), LARGEST_STREAM));
}

size_t tovan_compress_section_bound(size_t size) {
  if (uint64_t{size} > LARGEST_SECTION_INPUT) {
    return SIZE_MAX;
  }
  // Room for a CRC32 section's header too, whether asked for or not.
  return AsSize(std::min(
      StreamWorstCase(uint64_t{size} + TovanFraming::CRC32_SECTION_HEADER_MAX) + SECTION_HEADER_MAX,
      LARGEST_SECTION));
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
  if (uint64_t{in_size} > (section != 0 ? LARGEST_SECTION_INPUT : LARGEST_STREAM_INPUT)) {
    return TOVAN_ERROR_INPUT_TOO_LARGE;
  }
  auto* Out = static_cast<uint8_t*>(out);
  if (section == 0) {
    return EncodeInto(
        [&] {
          return TovanEncoder::CompressStreamInto(Data, in_size, Encoding, Out, out_capacity);
        },
        out_size);
  }
  const TovanEncoder::SectionForm Form = (Flags & TOVAN_SECTION_EXTENDED) != 0
                                             ? TovanEncoder::SectionForm::Extended
                                             : TovanEncoder::SectionForm::Auto;
  if (Store) {
    return EncodeInto(
        [&] { return TovanEncoder::MakeStoredSectionInto(Data, in_size, Form, Out, out_capacity); },
        out_size);
  }
  return EncodeInto(
      [&] {
        return TovanEncoder::MakeCompressedSectionInto(Data, in_size, Encoding, Form, Out,
                                                       out_capacity);
      },
      out_size);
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
