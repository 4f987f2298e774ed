// SPDX-License-Identifier: BSD-2-Clause-Patent
// Many threads decoding different sections at the same time through the host
// build, each with its own PEI stand-in on its own thread. The module keeps
// no state of its own, so every thread must get exactly its own output and
// its allocations must come from its own stand-in. The suite runs under
// ThreadSanitizer too, which reports any data race this provokes.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "testsupport/BlockWriter.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/RandomInputs.h"
#include "testsupport/ServiceCall.h"
#include "testsupport/StreamDecode.h"

#include "encoder/Encoder.h"

namespace {

using namespace TestSupport;

struct Job {
  std::vector<uint8_t> Section;
  std::vector<uint8_t> Expected;
};

// Every symbol coded, literals 2 to 9 with 10 to 16 bits (the longer ones
// decoded through the tree), 10 to 16 with 8 bits to keep the code complete.
std::vector<unsigned> LongCodeCharLengths() {
  std::vector<unsigned> Lengths = AllCharLengths();
  const unsigned Long[] = {10, 11, 12, 13, 14, 15, 16, 16};
  for (unsigned Index = 0; Index < 8; Index++) {
    Lengths[2 + Index] = Long[Index];
  }
  for (unsigned Symbol = 10; Symbol <= 16; Symbol++) {
    Lengths[Symbol] = 8;
  }
  return Lengths;
}

// A stream of literals and matches drawn from Seed, over several blocks with
// different code sets, with a long code or two so that tree walks happen too.
Job HandBuiltJob(uint32_t Seed) {
  TestSupport::Random32 Random(Seed);
  BitWriter Bits;
  std::vector<Item> AllItems;
  const unsigned Blocks = 1 + Random() % 4;
  for (unsigned Block = 0; Block < Blocks; Block++) {
    std::vector<Item> Items;
    size_t Produced = ExpectedBytes(AllItems, SIZE_MAX).size();
    const unsigned Count = 20 + Random() % 200;
    for (unsigned Index = 0; Index < Count; Index++) {
      if (Produced > 0 && Random() % 3 == 0) {
        const uint32_t Position =
            static_cast<uint32_t>(Random() % std::min<size_t>(Produced, 16000));
        const unsigned Length = 3 + Random() % 254;
        Items.push_back(Match(Length, Position));
        Produced += Length;
      } else {
        Items.push_back(Literal(Random() % 256));
        Produced++;
      }
    }
    WriteBlock(
        Bits,
        {Count, Block % 2 == 1 ? LongCodeCharLengths() : AllCharLengths(), AllPositionLengths()},
        Items);
    AllItems.insert(AllItems.end(), Items.begin(), Items.end());
  }
  const std::vector<uint8_t> Expected = ExpectedBytes(AllItems, SIZE_MAX);
  SectionFields Fields;
  Fields.CompressionType = 0x01;
  Fields.Extended = Seed % 2 == 1;
  return {MakeSection(Fields, MakeStream(Bits.Data(), static_cast<uint32_t>(Expected.size()))),
          Expected};
}

std::vector<Job> MakeJobs(size_t Count) {
  std::vector<Job> Jobs;
  for (uint32_t Seed = 0; Seed < Count; Seed++) {
    if (Seed % 4 == 3) {
      // A stored section now and then: the other path of the service.
      std::vector<uint8_t> Payload(1000 + Seed * 37, static_cast<uint8_t>(Seed));
      SectionFields Fields;
      Fields.UncompressedLength = static_cast<uint32_t>(Payload.size());
      Jobs.push_back({MakeSection(Fields, Payload), Payload});
      continue;
    }
    if (Seed % 4 == 2) {
      TestSupport::Random32 Random(Seed);
      std::vector<uint8_t> Data(20000 + Seed * 101);
      for (size_t Index = 0; Index < Data.size(); Index++) {
        // Text-like data with repeats, so the encoder uses matches and trees.
        Data[Index] = Index > 100 && Random() % 4 != 0 ? Data[Index - 1 - Random() % 90]
                                                       : static_cast<uint8_t>('a' + Random() % 26);
      }
      Jobs.push_back(
          {TovanEncoder::MakeCompressedSection(Data.data(), Data.size(), TovanEncoder::Level::Fast),
           Data});
      continue;
    }
    Jobs.push_back(HandBuiltJob(Seed));
  }
  return Jobs;
}

TEST(Concurrency, ThreadsWithTheirOwnServicesDecodeIndependently) {
  constexpr size_t THREADS = 16;
  constexpr size_t ROUNDS = 6;
  const std::vector<Job> Jobs = MakeJobs(THREADS * 2);

  std::atomic<size_t> Ready{0};
  std::vector<std::string> Problems(THREADS);
  std::vector<std::thread> Threads;
  for (size_t Thread = 0; Thread < THREADS; Thread++) {
    Threads.emplace_back([&, Thread] {
      HostPei::HostPeiFoundation Foundation;  // this thread's Foundation
      // Start together, so that the decodes really overlap.
      Ready++;
      while (Ready.load() < THREADS) {
        std::this_thread::yield();
      }
      size_t Calls = 0;
      for (size_t Round = 0; Round < ROUNDS && Problems[Thread].empty(); Round++) {
        const Job& Work = Jobs[(Thread + Round * 5) % Jobs.size()];
        const size_t Before = Foundation.AllocationCalls();
        const ServiceResult Result = CallDecompress(Foundation, Work.Section);
        Calls += Foundation.AllocationCalls() - Before;
        if (Result.Status != EFI_SUCCESS) {
          Problems[Thread] =
              "status " + std::to_string(Result.Status) + " in round " + std::to_string(Round);
        } else if (Result.Output != Work.Expected) {
          Problems[Thread] = "wrong output in round " + std::to_string(Round);
        } else if (!Result.OutputInsideAllocation) {
          Problems[Thread] =
              "output outside this thread's allocations in round " + std::to_string(Round);
        }
      }
      // Every allocation of this thread's requests went to its own stand-in.
      if (Problems[Thread].empty() && Calls == 0) {
        Problems[Thread] = "no allocation reached this thread's stand-in";
      }
    });
  }
  for (std::thread& Worker : Threads) {
    Worker.join();
  }
  for (size_t Thread = 0; Thread < THREADS; Thread++) {
    EXPECT_EQ(Problems[Thread], "") << "thread " << Thread;
  }
}

// DecompressStream with one DECODER_SCRATCH per thread, many streams at once.
TEST(Concurrency, StreamDecodesWithSeparateRecordsDoNotInterfere) {
  constexpr size_t THREADS = 12;
  std::vector<Job> Jobs;
  std::vector<std::vector<uint8_t>> Streams;
  for (uint32_t Seed = 100; Seed < 100 + THREADS; Seed++) {
    Job Work = HandBuiltJob(Seed);
    const size_t Header = Seed % 2 == 1 ? 13 : 9;
    Streams.emplace_back(Work.Section.begin() + static_cast<std::ptrdiff_t>(Header),
                         Work.Section.end());
    Jobs.push_back(std::move(Work));
  }
  std::vector<int> Good(THREADS, 0);
  std::vector<std::thread> Threads;
  for (size_t Thread = 0; Thread < THREADS; Thread++) {
    Threads.emplace_back([&, Thread] {
      for (int Round = 0; Round < 4; Round++) {
        const StreamResult Result = DecodeStream(Streams[Thread]);
        Good[Thread] += Result.Status == EFI_SUCCESS && Result.CanariesIntact &&
                        Result.Output == Jobs[Thread].Expected;
      }
    });
  }
  for (std::thread& Worker : Threads) {
    Worker.join();
  }
  for (size_t Thread = 0; Thread < THREADS; Thread++) {
    EXPECT_EQ(Good[Thread], 4) << "thread " << Thread;
  }
}

}  // namespace
