// SPDX-License-Identifier: BSD-2-Clause-Patent
// The cost of explaining a refused stream: the same call side by side, once
// without details (the decoder alone refuses it) and once with them (the
// decoder, then the walk that finds the block, bit and set), on a stream of
// many one-literal blocks and an unusable set at its end.
//   tovan_refusal_bench [BLOCKS]   (default 2000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/BitWriter.h"
#include "testsupport/Framing.h"
#include "tovan/tovan.h"

namespace {

std::vector<uint8_t> RefusedStream(uint32_t LiteralBlocks) {
  TestSupport::BitWriter Bits;
  // One literal: the count, then three sets of a single symbol each.
  const struct {
    uint32_t Value;
    unsigned Width;
  } OneLiteral[] = {{1, 16}, {0, 5}, {0, 5}, {0, 9}, {'a', 9}, {0, 4}, {0, 4}};
  for (uint32_t Block = 0; Block < LiteralBlocks; Block++) {
    for (const auto& Field : OneLiteral) {
      Bits.Bits(Field.Value, Field.Width);
    }
  }
  // An Extra set giving three symbols 1-bit codes.
  Bits.Bits(1, 16).Bits(3, 5).Bits(1, 3).Bits(1, 3).Bits(1, 3).Bits(0, 2);
  return TestSupport::MakeStream(Bits.Data(), LiteralBlocks + 10);
}

// Median seconds of a few runs of the call, with or without details.
double Seconds(const std::vector<uint8_t>& Stream, bool Explain, std::string& Reason) {
  std::vector<double> Runs;
  for (int Run = 0; Run < 5; Run++) {
    tovan_details Details;
    void* Out = nullptr;
    size_t Size = 0;
    const auto Start = std::chrono::steady_clock::now();
    const tovan_result Result = tovan_decompress_alloc(Stream.data(), Stream.size(), SIZE_MAX, &Out,
                                                       &Size, Explain ? &Details : nullptr);
    Runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    if (Result != TOVAN_ERROR_DATA) {
      std::fprintf(stderr, "the stream was not refused\n");
      std::exit(1);
    }
    if (Explain) {
      Reason = Details.reason;
    }
  }
  std::sort(Runs.begin(), Runs.end());
  return Runs[Runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const auto Blocks =
      static_cast<uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000000);
  const std::vector<uint8_t> Stream = RefusedStream(Blocks);
  std::string Reason;
  const double Decode = Seconds(Stream, false, Reason);
  const double Explained = Seconds(Stream, true, Reason);
  std::printf("%u one-literal blocks and an unusable set (%zu bytes)\n", Blocks, Stream.size());
  std::printf("  refused, no details:      %.3f s\n", Decode);
  std::printf("  refused and explained:    %.3f s  (%.2f times)\n", Explained, Explained / Decode);
  std::printf("  reason: %s\n", Reason.c_str());
  return 0;
}
