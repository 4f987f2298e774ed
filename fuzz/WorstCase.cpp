// SPDX-License-Identifier: BSD-2-Clause-Patent
// Measures the streams that cost the decoder the most time per compressed
// byte or per output byte, each at several sizes, so that the cost per byte
// can be seen to stay flat (linear growth) as the stream grows.
//
//   tovan_worstcase [--min-ms N] [--only TEXT]
//
// Built with the fuzz preset but from the plain, optimised module library
// (no sanitizers, no fuzzer instrumentation).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decompress/Decompress.h"
#include "fuzz/support/ReferenceDecoder.h"
#include "testsupport/BitWriter.h"
#include "testsupport/SectionWriter.h"

namespace {

using TestSupport::BitWriter;
using TestSupport::CanonicalCodes;

struct Stream {
  std::vector<uint8_t> Bytes;
  uint32_t DecodedSize = 0;
};

Stream Finish(const BitWriter& Bits, uint32_t DecodedSize) {
  return {TestSupport::MakeStream(Bits.Data(), DecodedSize), DecodedSize};
}

void SingleExtra(BitWriter& Bits, unsigned Value) {
  Bits.Bits(0, 5);
  Bits.Bits(Value, 5);
}
void SingleChar(BitWriter& Bits, unsigned Value) {
  Bits.Bits(0, 9);
  Bits.Bits(Value, 9);
}
void SinglePosition(BitWriter& Bits, unsigned Value) {
  Bits.Bits(0, 4);
  Bits.Bits(Value, 4);
}

// Blocks of one literal whose three sets are all single-symbol forms: the
// header is 52 bits and refills every table.
Stream SingleSymbolBlocks(uint32_t Blocks) {
  BitWriter Bits;
  for (uint32_t Block = 0; Block < Blocks; Block++) {
    Bits.Bits(1, 16);
    SingleExtra(Bits, 0);
    SingleChar(Bits, 'A' + Block % 26);
    SinglePosition(Bits, 0);
  }
  return Finish(Bits, Blocks);
}

// Blocks of one literal whose Char&Len set is built as a table: with a
// single-symbol Extra set every length item takes no bits, so Count items of
// one length (2 of length 1, or 256 of length 8) cost 9 bits.
Stream BuiltCharBlocks(uint32_t Blocks, unsigned Length) {
  const unsigned Count = 1u << Length;
  BitWriter Bits;
  for (uint32_t Block = 0; Block < Blocks; Block++) {
    Bits.Bits(1, 16);
    SingleExtra(Bits, Length + 2);
    Bits.Bits(Count, 9);
    // Position set in list form too: two codes of length 1.
    Bits.Bits(2, 4);
    Bits.LengthCode(1);
    Bits.LengthCode(1);
    Bits.Bits(Block % Count, Length);  // the block's one literal
  }
  return Finish(Bits, Blocks);
}

// Char&Len lengths with the most tree nodes: 7 short codes (1 to 7 bits),
// 9 of 15 bits and 494 of 16 bits, every one of the 510 symbols coded.
std::vector<unsigned> DeepCharLengths() {
  std::vector<unsigned> Lengths(510, 16);
  for (unsigned Symbol = 0; Symbol < 7; Symbol++) {
    Lengths[Symbol] = Symbol + 1;
  }
  for (unsigned Symbol = 7; Symbol < 16; Symbol++) {
    Lengths[Symbol] = 15;
  }
  return Lengths;
}

// The Extra set for DeepCharLengths: symbol 18 (length 16) gets a 1-bit
// code, the others 5 bits; written as a list, and deep enough in itself.
std::vector<unsigned> DeepExtraLengths() {
  std::vector<unsigned> Lengths(19, 0);
  Lengths[18] = 1;
  for (unsigned Symbol : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 17u}) {
    Lengths[Symbol] = 4;
  }
  return Lengths;  // 2^15 + 8 * 2^12 = 2^16
}

void WriteDeepHeader(BitWriter& Bits, unsigned Count) {
  Bits.Bits(Count, 16);
  const std::vector<unsigned> Extra = DeepExtraLengths();
  Bits.Bits(19, 5);
  for (unsigned Index = 0; Index < 19; Index++) {
    Bits.LengthCode(Extra[Index]);
    if (Index == 2) {
      Bits.Bits(0, 2);
    }
  }
  const std::vector<TestSupport::Code> ExtraCodes = CanonicalCodes(Extra);
  Bits.Bits(510, 9);
  for (unsigned Length : DeepCharLengths()) {
    const TestSupport::Code& Code = ExtraCodes[Length + 2];
    Bits.Bits(Code.Bits, Code.Length);
  }
  // Position set: 15 codes, lengths 1 to 14 and 14.
  Bits.Bits(15, 4);
  for (unsigned Length = 1; Length <= 14; Length++) {
    Bits.LengthCode(Length);
  }
  Bits.LengthCode(14);
}

// Blocks of one literal, each with a full header: an Extra list, all 510
// Char&Len symbols (nearly 500 of them through the tree) and 15 positions.
Stream DeepRebuildBlocks(uint32_t Blocks) {
  const std::vector<TestSupport::Code> CharCodes = CanonicalCodes(DeepCharLengths());
  BitWriter Bits;
  for (uint32_t Block = 0; Block < Blocks; Block++) {
    WriteDeepHeader(Bits, 1);
    Bits.Bits(CharCodes[0].Bits, CharCodes[0].Length);  // literal 0, one bit
  }
  return Finish(Bits, Blocks);
}

// One block of 16-bit literal codes only: each symbol takes the longest walk
// a built table allows.
Stream LongCodeLiterals(uint32_t Symbols) {
  const std::vector<unsigned> Lengths = DeepCharLengths();
  const std::vector<TestSupport::Code> CharCodes = CanonicalCodes(Lengths);
  BitWriter Bits;
  uint32_t Left = Symbols;
  while (Left > 0) {
    const uint32_t Count = std::min<uint32_t>(Left, 65535);
    WriteDeepHeader(Bits, Count);
    for (uint32_t Index = 0; Index < Count; Index++) {
      const unsigned Symbol = 16 + Index % 240;  // literals 16 to 255, all 16 bits
      Bits.Bits(CharCodes[Symbol].Bits, CharCodes[Symbol].Length);
    }
    Left -= Count;
  }
  return Finish(Bits, Symbols);
}

// CompressedSize 0: DecodedSize zero bytes from all-zero blocks of 2^16
// literals that take no bits.
Stream ZeroBitLiterals(uint32_t DecodedSize) { return Finish(BitWriter(), DecodedSize); }

// After one block that builds the deep tree, blocks of 2^16 symbols whose
// Char&Len set is the single value 510 or 511: every symbol walks the tree
// that the first block left, and takes no bits.
Stream LeftoverWalks(uint32_t DecodedSize, unsigned Value) {
  const std::vector<TestSupport::Code> CharCodes = CanonicalCodes(DeepCharLengths());
  BitWriter Bits;
  WriteDeepHeader(Bits, 1);
  Bits.Bits(CharCodes[0].Bits, CharCodes[0].Length);
  for (uint32_t Done = 1; Done < DecodedSize; Done += 65536) {
    Bits.Bits(0, 16);
    SingleExtra(Bits, 0);
    SingleChar(Bits, Value);
    SinglePosition(Bits, 0);
  }
  return Finish(Bits, DecodedSize);
}

// Blocks of 2^16 zero-bit matches of 3 bytes at distance 2.
Stream ZeroBitShortMatches(uint32_t DecodedSize) {
  BitWriter Bits;
  // A first block of two literals, so that the matches have a source.
  Bits.Bits(2, 16);
  SingleExtra(Bits, 0);
  SingleChar(Bits, 'x');
  SinglePosition(Bits, 0);
  for (uint32_t Done = 2; Done < DecodedSize; Done += 3 * 65536) {
    Bits.Bits(0, 16);
    SingleExtra(Bits, 0);
    SingleChar(Bits, 256);
    SinglePosition(Bits, 1);
  }
  return Finish(Bits, DecodedSize);
}

// The calling thread's CPU time in nanoseconds: time in which the machine
// runs other work does not count.
double ThreadNanoseconds() {
  timespec Now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) * 1e9 + static_cast<double>(Now.tv_nsec);
}

// The best of five rounds, each decoding for at least MinMilliseconds of
// thread CPU time.
double NanosecondsPerDecode(const Stream& Input, double MinMilliseconds) {
  std::vector<uint8_t> Output(std::max<uint32_t>(Input.DecodedSize, 1));
  std::unique_ptr<DECODER_SCRATCH> Scratch(new DECODER_SCRATCH);
  double Best = 1e30;
  for (int Round = 0; Round < 5; Round++) {
    uint64_t Runs = 0;
    const double Start = ThreadNanoseconds();
    double Elapsed = 0;
    do {
      if (DecompressStream(Input.Bytes.data(), ReadStreamSizes(Input.Bytes.data()).CompressedSize,
                           Output.data(), Input.DecodedSize, Scratch.get()) != EFI_SUCCESS) {
        std::fprintf(stderr, "worst case: a measured stream does not decode\n");
        std::exit(1);
      }
      Runs++;
      Elapsed = ThreadNanoseconds() - Start;
    } while (Elapsed < MinMilliseconds * 1e6);
    Best = std::min(Best, Elapsed / static_cast<double>(Runs));
  }
  return Best;
}

struct Case {
  const char* Name;
  std::function<Stream(uint32_t)> Make;
  std::vector<uint32_t> Sizes;  // the size argument of Make
};

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  double MinMilliseconds = 40;
  const char* Only = nullptr;  // measure only the cases whose name holds this
  for (int Index = 1; Index + 1 < ArgumentCount; Index += 2) {
    if (std::strcmp(Arguments[Index], "--min-ms") == 0) {
      MinMilliseconds = std::atof(Arguments[Index + 1]);
    } else if (std::strcmp(Arguments[Index], "--only") == 0) {
      Only = Arguments[Index + 1];
    } else {
      std::fprintf(stderr, "usage: tovan_worstcase [--min-ms N] [--only TEXT]\n");
      return 2;
    }
  }
  const std::vector<uint32_t> BlockCounts = {1000, 4000, 16000, 64000};
  const std::vector<uint32_t> OutputSizes = {1u << 18, 1u << 20, 1u << 22, 1u << 24};
  const Case Cases[] = {
      {"single-symbol blocks of 1 literal", SingleSymbolBlocks, BlockCounts},
      {"2-code Char&Len builds, 1 literal each", [](uint32_t N) { return BuiltCharBlocks(N, 1); },
       BlockCounts},
      {"4-code Char&Len builds, 1 literal each",
       [](uint32_t N) { return BuiltCharBlocks(N, 2); },
       {16000}},
      {"16-code Char&Len builds, 1 literal each",
       [](uint32_t N) { return BuiltCharBlocks(N, 4); },
       {16000}},
      {"64-code Char&Len builds, 1 literal each",
       [](uint32_t N) { return BuiltCharBlocks(N, 6); },
       {16000}},
      {"128-code Char&Len builds, 1 literal each",
       [](uint32_t N) { return BuiltCharBlocks(N, 7); },
       {16000}},
      {"256-code Char&Len builds, 1 literal each", [](uint32_t N) { return BuiltCharBlocks(N, 8); },
       BlockCounts},
      {"full deep rebuilds, 1 literal each", DeepRebuildBlocks, {250, 1000, 4000, 16000}},
      {"16-bit literal codes (4 tree steps)",
       LongCodeLiterals,
       {1u << 16, 1u << 18, 1u << 20, 1u << 22}},
      {"zero-bit literals (CompressedSize 0)", ZeroBitLiterals, OutputSizes},
      {"zero-bit walks over leftovers, 510", [](uint32_t N) { return LeftoverWalks(N, 510); },
       OutputSizes},
      {"zero-bit walks over leftovers, 511", [](uint32_t N) { return LeftoverWalks(N, 511); },
       OutputSizes},
      {"zero-bit 3-byte matches", ZeroBitShortMatches, OutputSizes},
  };
  std::printf("%-42s %11s %11s %11s %12s %12s %8s\n", "stream", "compressed", "output", "ns/decode",
              "ns/in byte", "ns/out byte", "walk/sym");
  for (const Case& Entry : Cases) {
    if (Only != nullptr && std::strstr(Entry.Name, Only) == nullptr) {
      continue;
    }
    for (uint32_t Size : Entry.Sizes) {
      const Stream Input = Entry.Make(Size);
      // The model confirms what each stream is: it must decode, and its
      // walk count shows how much tree each symbol costs.
      const FuzzSupport::ReferenceResult Model =
          FuzzSupport::ReferenceDecoder::Decode(Input.Bytes.data());
      if (Model.End != FuzzSupport::ReferenceEnd::Complete) {
        std::fprintf(stderr, "worst case: the model does not decode '%s'\n", Entry.Name);
        return 1;
      }
      const double Nanoseconds = NanosecondsPerDecode(Input, MinMilliseconds);
      const double Compressed = static_cast<double>(Input.Bytes.size() - 8);
      std::printf("%-42s %11.0f %11u %11.0f %12.2f %12.3f %8.2f\n", Entry.Name, Compressed,
                  Input.DecodedSize, Nanoseconds, Compressed > 0 ? Nanoseconds / Compressed : 0.0,
                  Nanoseconds / Input.DecodedSize,
                  static_cast<double>(Model.WalkSteps) / static_cast<double>(Model.SymbolsDecoded));
    }
  }
  return 0;
}
