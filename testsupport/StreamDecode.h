// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs DecompressStream with the stream flush against a guard page, the
// output fenced by canaries and the DECODER_SCRATCH pre-filled with garbage.
#ifndef TOVAN_TESTSUPPORT_STREAM_DECODE_H_
#define TOVAN_TESTSUPPORT_STREAM_DECODE_H_

#include <cstring>
#include <memory>
#include <vector>

#include "decompress/Decompress.h"
#include "testsupport/BlockWriter.h"
#include "testsupport/GuardedMemory.h"

namespace TestSupport {

constexpr uint8_t CANARY = 0xCC;
constexpr size_t CANARY_BYTES = 64;

struct StreamResult {
  EFI_STATUS Status;
  UINT16 BadTable;
  std::vector<uint8_t> Output;  // all DecodedSize bytes, written or not
  bool CanariesIntact;
};

inline StreamResult DecodeStream(const std::vector<uint8_t>& Stream) {
  GuardedRun Input(Stream);
  const STREAM_SIZES Sizes = ReadStreamSizes(Stream.data());
  std::vector<uint8_t> Output(Sizes.DecodedSize + 2 * CANARY_BYTES, CANARY);
  std::unique_ptr<DECODER_SCRATCH> Scratch(new DECODER_SCRATCH);
  std::memset(Scratch.get(), 0x6B, sizeof(DECODER_SCRATCH));
  StreamResult Result;
  Result.Status = DecompressStream(Input.Data(), Sizes.CompressedSize, Output.data() + CANARY_BYTES,
                                   Sizes.DecodedSize, Scratch.get());
  Result.BadTable = Scratch->BadTable;
  Result.Output.assign(Output.begin() + CANARY_BYTES, Output.end() - CANARY_BYTES);
  Result.CanariesIntact = true;
  for (size_t Index = 0; Index < CANARY_BYTES; Index++) {
    Result.CanariesIntact &= Output[Index] == CANARY && Output[Output.size() - 1 - Index] == CANARY;
  }
  return Result;
}

// The bytes a list of items stands for, cut at DecodedSize: literals are
// stored, matches copy byte by byte from Position + 1 bytes back.
inline std::vector<uint8_t> ExpectedBytes(const std::vector<Item>& Items, size_t DecodedSize) {
  std::vector<uint8_t> Bytes;
  for (const Item& Entry : Items) {
    if (Entry.Symbol < 256) {
      Bytes.push_back(static_cast<uint8_t>(Entry.Symbol));
    } else {
      for (unsigned Count = 0; Count < Entry.Symbol - MATCH_LENGTH_BIAS; Count++) {
        Bytes.push_back(Bytes[Bytes.size() - Entry.Position - 1]);
      }
    }
  }
  Bytes.resize(std::min(Bytes.size(), DecodedSize));
  return Bytes;
}

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_STREAM_DECODE_H_
