// SPDX-License-Identifier: BSD-2-Clause-Patent
// The cost of explaining a refused stream: the same call side by side, once
// without details (the decoder alone refuses it) and once with them (the
// decoder, then the walk that finds the block, bit and set), on a stream of
// many one-literal blocks and an unusable set at its end.
//   tovan_refusal_bench [BLOCKS]   (default 2000000)
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tovan/tovan.h"

namespace {

// Bits most significant first, as the format reads them.
class Bits {
 public:
  Bits& Put(uint32_t Value, unsigned Width) {
    for (unsigned Bit = Width; Bit-- > 0;) {
      if (Count % 8 == 0) {
        Bytes.push_back(0);
      }
      Bytes.back() |= static_cast<uint8_t>(((Value >> Bit) & 1u) << (7 - Count % 8));
      Count++;
    }
    return *this;
  }
  std::vector<uint8_t> Bytes;

 private:
  uint64_t Count = 0;
};

void PutLittleEndian32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int Byte = 0; Byte < 4; Byte++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Byte)));
  }
}

std::vector<uint8_t> RefusedStream(uint32_t LiteralBlocks) {
  Bits Stream;
  for (uint32_t Block = 0; Block < LiteralBlocks; Block++) {
    // One literal: the count, then three sets of a single symbol each.
    Stream.Put(1, 16).Put(0, 5).Put(0, 5).Put(0, 9).Put('a', 9).Put(0, 4).Put(0, 4);
  }
  // An Extra set giving three symbols 1-bit codes.
  Stream.Put(1, 16).Put(3, 5).Put(1, 3).Put(1, 3).Put(1, 3).Put(0, 2);
  std::vector<uint8_t> Out;
  PutLittleEndian32(Out, static_cast<uint32_t>(Stream.Bytes.size()));  // CompressedSize
  PutLittleEndian32(Out, LiteralBlocks + 10);                          // DecodedSize
  Out.insert(Out.end(), Stream.Bytes.begin(), Stream.Bytes.end());
  return Out;
}

// The process's CPU time: the call is single-threaded, and time spent waiting
// for a core on a shared machine does not count.
double CpuSeconds() {
  timespec Now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

// Median CPU seconds of a few runs of the call, with or without details.
double Seconds(const std::vector<uint8_t>& Stream, bool Explain, std::string& Reason) {
  std::vector<double> Runs;
  for (int Run = 0; Run < 5; Run++) {
    tovan_details Details;
    void* Out = nullptr;
    size_t Size = 0;
    const double Start = CpuSeconds();
    const tovan_result Result = tovan_decompress_alloc(Stream.data(), Stream.size(), SIZE_MAX, &Out,
                                                       &Size, Explain ? &Details : nullptr);
    Runs.push_back(CpuSeconds() - Start);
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
  std::printf("  refused, no details:      %.3f s CPU\n", Decode);
  std::printf("  refused and explained:    %.3f s CPU (%.2f times)\n", Explained,
              Explained / Decode);
  std::printf("  reason: %s\n", Reason.c_str());
  return 0;
}
