// SPDX-License-Identifier: BSD-2-Clause-Patent
// Round trips through the module: generated inputs are compressed at both
// levels, checked by a small stream reader of their own (window, code sets,
// stream end), and decoded by Decompress in the host build.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "encoder/Encoder.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/RandomInputs.h"
#include "testsupport/ServiceCall.h"

namespace {

using TestSupport::RandomBytes;
using TestSupport::SentenceText;

using TovanEncoder::Level;

// ---------------------------------------------------------------------------
// An independent reader of the streams the encoder writes. Beyond decoding,
// it holds the encoder to what it promises: positions inside the standard
// window, no set written as lengths unless it has at least two codes that
// fill the code space, every block's count used up exactly at the end, and
// zero filling bits followed by one terminating zero byte.
class StreamChecker {
 public:
  explicit StreamChecker(const std::vector<uint8_t>& Stream) : Bytes(Stream) {}

  // The decoded bytes; Fault is set on the first broken promise.
  std::vector<uint8_t> Run() {
    if (Bytes.size() < 8) {
      return Fail("stream shorter than its header");
    }
    const uint32_t CompressedSize = Le32(0);
    const uint32_t DecodedSize = Le32(4);
    if (CompressedSize != Bytes.size() - 8) {
      return Fail("CompressedSize does not count the bitstream");
    }
    while (Output.size() < DecodedSize) {
      ReadBlock();
      if (!Fault.empty()) {
        return {};
      }
      for (uint32_t Index = 0; Index < BlockCount; Index++) {
        if (Output.size() >= DecodedSize) {
          return Fail("block announces more symbols than the output needs");
        }
        DecodeSymbol(DecodedSize);
        if (!Fault.empty()) {
          return {};
        }
      }
      Blocks++;
    }
    // Zero filling bits, then exactly one zero byte.
    while (BitOffset % 8 != 0) {
      if (Bit() != 0) {
        return Fail("filling bit is not 0");
      }
    }
    if (BitOffset / 8 + 1 != CompressedSize || Bytes.back() != 0) {
      return Fail("the bitstream does not end with one terminating zero byte");
    }
    return Output;
  }

  std::string Fault;
  size_t Blocks = 0;
  uint32_t LargestPosition = 0;

 private:
  struct Code {
    std::vector<unsigned> Lengths;
    bool Single = false;
    unsigned Value = 0;
    // Canonical decoding: codes of each length, and the symbols by code.
    unsigned Count[17] = {};
    std::vector<unsigned> Sorted;

    void Prepare() {
      for (unsigned Length = 1; Length <= 16; Length++) {
        for (size_t Symbol = 0; Symbol < Lengths.size(); Symbol++) {
          if (Lengths[Symbol] == Length) {
            Count[Length]++;
            Sorted.push_back(static_cast<unsigned>(Symbol));
          }
        }
      }
    }
  };

  std::vector<uint8_t> Fail(const std::string& Message) {
    if (Fault.empty()) {
      Fault = Message + " (block " + std::to_string(Blocks) + ")";
    }
    return {};
  }
  uint32_t Le32(size_t At) const {
    return uint32_t{Bytes[At]} | uint32_t{Bytes[At + 1]} << 8 | uint32_t{Bytes[At + 2]} << 16 |
           uint32_t{Bytes[At + 3]} << 24;
  }
  unsigned Bit() {
    const size_t Byte = 8 + BitOffset / 8;
    const unsigned Value = Byte < Bytes.size() ? (Bytes[Byte] >> (7 - BitOffset % 8)) & 1u : 0u;
    BitOffset++;
    return Value;
  }
  uint32_t Bits(unsigned Count) {
    uint32_t Value = 0;
    while (Count-- > 0) {
      Value = Value << 1 | Bit();
    }
    return Value;
  }

  // A list-form set must have two codes or more filling the code space.
  void Judge(const Code& Set, const char* Name) {
    if (Set.Single) {
      return;
    }
    uint64_t Space = 0;
    unsigned Codes = 0;
    for (unsigned Length : Set.Lengths) {
      if (Length > 16) {
        Fail(std::string(Name) + " set has a length above 16");
      }
      if (Length != 0) {
        Space += uint64_t{1} << (16 - Length);
        Codes++;
      }
    }
    if (Codes < 2) {
      Fail(std::string(Name) + " set written as lengths with fewer than two codes");
    } else if (Space != (uint64_t{1} << 16)) {
      Fail(std::string(Name) + " set lengths do not fill the code space");
    }
  }

  unsigned Decode(const Code& Set) {
    if (Set.Single) {
      return Set.Value;
    }
    // Canonical: by length, then symbol.
    uint32_t Value = 0;
    uint32_t First = 0;
    size_t Index = 0;
    for (unsigned Length = 1; Length <= 16; Length++) {
      Value = Value << 1 | Bit();
      if (Value - First < Set.Count[Length]) {
        return Set.Sorted[Index + (Value - First)];
      }
      Index += Set.Count[Length];
      First = (First + Set.Count[Length]) << 1;
    }
    Fail("no code matches");
    return 0;
  }

  Code ReadSmall(unsigned CountBits, unsigned Symbols, bool ZeroRun, const char* Name) {
    Code Set;
    const unsigned Count = Bits(CountBits);
    if (Count == 0) {
      Set.Single = true;
      Set.Value = Bits(CountBits);
      if (Set.Value >= Symbols) {
        Fail(std::string(Name) + " single-symbol value names no symbol");
      }
      return Set;
    }
    if (Count > Symbols) {
      Fail(std::string(Name) + " count above the symbols the encoder writes");
    }
    Set.Lengths.assign(Symbols, 0);
    unsigned Filled = 0;
    while (Filled < Count && Filled < Symbols) {
      unsigned Length = Bits(3);
      if (Length == 7) {
        while (Bit() == 1) {
          Length++;
        }
      }
      Set.Lengths[Filled++] = Length;
      if (ZeroRun && Filled == 3) {
        Filled += Bits(2);
      }
    }
    Judge(Set, Name);
    Set.Prepare();
    return Set;
  }

  void ReadBlock() {
    const uint32_t Count = Bits(16);
    BlockCount = Count == 0 ? 65536 : Count;
    const Code Extra = ReadSmall(5, 19, true, "Extra");
    Char = Code();
    const unsigned CharCount = Bits(9);
    if (CharCount == 0) {
      Char.Single = true;
      Char.Value = Bits(9);
      if (Char.Value >= 510) {
        Fail("Char&Len single-symbol value names no symbol");
      }
    } else {
      Char.Lengths.assign(510, 0);
      unsigned Filled = 0;
      while (Filled < CharCount && Fault.empty()) {
        const unsigned Item = Decode(Extra);
        const unsigned Run = Item == 0 ? 1 : Item == 1 ? Bits(4) + 3 : Item == 2 ? Bits(9) + 20 : 0;
        if (Run == 0) {
          Char.Lengths[Filled++] = Item - 2;
        } else {
          Filled += Run;
        }
        if (Filled > CharCount) {
          Fail("zero run passes the Char&Len count");
        }
      }
      Judge(Char, "Char&Len");
      Char.Prepare();
    }
    Position = ReadSmall(4, 14, false, "Position");
  }

  void DecodeSymbol(uint32_t DecodedSize) {
    const unsigned Symbol = Decode(Char);
    if (Symbol < 256) {
      Output.push_back(static_cast<uint8_t>(Symbol));
      return;
    }
    const unsigned Value = Decode(Position);
    const uint32_t Distance = Value < 2 ? Value : (1u << (Value - 1)) + Bits(Value - 1);
    LargestPosition = std::max(LargestPosition, Distance);
    if (Distance > 8190) {
      Fail("position outside the standard window");
      return;
    }
    const size_t Length = Symbol - 253;
    if (Distance + 1 > Output.size()) {
      Fail("match before the first byte");
      return;
    }
    if (Output.size() + Length > DecodedSize) {
      Fail("match runs past DecodedSize");
      return;
    }
    for (size_t Index = 0; Index < Length; Index++) {
      Output.push_back(Output[Output.size() - Distance - 1]);
    }
  }

  const std::vector<uint8_t>& Bytes;
  uint64_t BitOffset = 0;
  uint32_t BlockCount = 0;
  Code Char;
  Code Position;
  std::vector<uint8_t> Output;
};

// ---------------------------------------------------------------------------
// Inputs.

// Instruction-like records: a few opcodes, small offsets, recurring
// addresses and zero padding, as in executables.
std::vector<uint8_t> CodeLike(size_t Size, uint32_t Seed) {
  TestSupport::Random32 Generator(Seed);
  std::vector<uint32_t> Addresses(64);
  for (uint32_t& Address : Addresses) {
    Address = 0x401000 + static_cast<uint32_t>(Generator() % 0x8000) * 4;
  }
  std::vector<uint8_t> Bytes;
  while (Bytes.size() < Size) {
    switch (Generator() % 6) {
      case 0: {  // call rel32
        Bytes.push_back(0xE8);
        const uint32_t Address = Addresses[Generator() % Addresses.size()];
        for (int Shift = 0; Shift < 32; Shift += 8) {
          Bytes.push_back(static_cast<uint8_t>(Address >> Shift));
        }
        break;
      }
      case 1:  // mov r, [rbp - disp8]
        Bytes.insert(Bytes.end(), {0x48, 0x8B, static_cast<uint8_t>(0x45 + 8 * (Generator() % 4)),
                                   static_cast<uint8_t>(0x100 - 8 * (1 + Generator() % 8))});
        break;
      case 2:  // push / pop pairs
        Bytes.insert(Bytes.end(), {0x55, 0x48, 0x89, 0xE5});
        break;
      case 3:  // padding
        Bytes.insert(Bytes.end(), Generator() % 12, 0x00);
        break;
      case 4:  // an immediate
        Bytes.push_back(0xB8);
        for (int Index = 0; Index < 4; Index++) {
          Bytes.push_back(static_cast<uint8_t>(Generator()));
        }
        break;
      default:  // ret, nop
        Bytes.insert(Bytes.end(), {0xC3, 0x90, 0x90});
        break;
    }
  }
  Bytes.resize(Size);
  return Bytes;
}

std::vector<uint8_t> Repeat(uint8_t Byte, size_t Size) { return std::vector<uint8_t>(Size, Byte); }

std::vector<uint8_t> Concatenate(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> All;
  for (const std::vector<uint8_t>& Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

struct RoundTripCase {
  std::string Name;
  std::vector<uint8_t> Input;
};

std::vector<RoundTripCase> Cases() {
  std::vector<uint8_t> AllValues(256 * 3);
  for (size_t Index = 0; Index < AllValues.size(); Index++) {
    AllValues[Index] = static_cast<uint8_t>(Index);
  }
  std::vector<uint8_t> Periodic(50000);
  for (size_t Index = 0; Index < Periodic.size(); Index++) {
    Periodic[Index] = static_cast<uint8_t>((Index * 7) % 251);  // period 251: matches of p = 250
  }
  // A pattern repeating just inside and just outside the window.
  const std::vector<uint8_t> Chunk = RandomBytes(8191, 5);
  const std::vector<uint8_t> FarChunk = RandomBytes(8192, 6);
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two equal bytes", {7, 7}},
      {"three bytes", {1, 2, 3}},
      {"all byte values", AllValues},
      {"run of zeros", Repeat(0, 300000)},
      {"runs of several bytes", Concatenate({Repeat(1, 70000), Repeat(2, 3), Repeat(3, 1000),
                                             Repeat(1, 257), Repeat(0xFF, 65536)})},
      {"random", RandomBytes(100000, 1)},
      {"text", SentenceText(300000, 2)},
      {"code", CodeLike(300000, 3)},
      {"periodic", Periodic},
      {"repeat at the window edge", Concatenate({Chunk, Chunk, FarChunk, FarChunk})},
      // One symbol per byte: blocks of exactly 2^16 symbols and their edges.
      {"random 2^16 - 1", RandomBytes(65535, 7)},
      {"random 2^16", RandomBytes(65536, 8)},
      {"random 2^16 + 1", RandomBytes(65537, 9)},
      {"random 2^17", RandomBytes(131072, 10)},
      {"mixed", Concatenate({SentenceText(40000, 11), RandomBytes(30000, 12), CodeLike(60000, 13),
                             Repeat(0, 20000), SentenceText(10000, 14)})},
  };
}

void ExpectRoundTrip(const std::vector<uint8_t>& Input, Level CompressionLevel) {
  const std::vector<uint8_t> Stream =
      TovanEncoder::CompressStream(Input.data(), Input.size(), CompressionLevel);
  StreamChecker Checker(Stream);
  const std::vector<uint8_t> Checked = Checker.Run();
  EXPECT_EQ(Checker.Fault, "");
  EXPECT_TRUE(Checked == Input) << "the checker decodes other bytes";

  // The section around the same stream (MakeCompressedSection writes just
  // this, as the section tests show), in whichever form fits.
  TestSupport::SectionFields Fields;
  Fields.CompressionType = 0x01;
  Fields.UncompressedLength = static_cast<uint32_t>(Input.size());
  Fields.Extended = Stream.size() + 9 >= 0xFFFFFF;
  const TestSupport::ServiceResult Result =
      TestSupport::CallDecompress(TestSupport::MakeSection(Fields, Stream));
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.OutputSize, Input.size());
  EXPECT_TRUE(Result.Output == Input) << "Decompress returns other bytes";
}

const char* LevelName(Level CompressionLevel) {
  return CompressionLevel == Level::Fast ? "Fast" : "Best";
}

// One test per level, so that CTest runs the two side by side.
class GeneratedInputs : public testing::TestWithParam<Level> {};

TEST_P(GeneratedInputs, RoundTrip) {
  for (const RoundTripCase& Case : Cases()) {
    SCOPED_TRACE(Case.Name);
    ExpectRoundTrip(Case.Input, GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(RoundTrip, GeneratedInputs, testing::Values(Level::Fast, Level::Best),
                         [](const testing::TestParamInfo<Level>& Info) {
                           return std::string(LevelName(Info.param));
                         });

// Random prefixes of one text, so that block boundaries, the last item and
// the stream end fall in many different places.
TEST(RoundTrip, ManySmallSizes) {
  const std::vector<uint8_t> Text =
      Concatenate({SentenceText(3000, 20), RandomBytes(500, 21), Repeat(9, 600)});
  TestSupport::Random32 Generator(22);
  for (int Trial = 0; Trial < 60; Trial++) {
    const size_t Size = Generator() % Text.size();
    const std::vector<uint8_t> Input(Text.begin(),
                                     Text.begin() + static_cast<std::ptrdiff_t>(Size));
    for (Level CompressionLevel : {Level::Fast, Level::Best}) {
      SCOPED_TRACE("size " + std::to_string(Size));
      ExpectRoundTrip(Input, CompressionLevel);
    }
  }
}

// The bytes depend only on the input and the level: chunks of a fixed size,
// each with the window before it as history, whatever the thread count.
// Inputs end at, just past and well past chunk boundaries; one test per
// size and level, so that CTest runs them side by side.
class SameStreamAtEveryThreadCount
    : public testing::TestWithParam<
          std::tuple<size_t /* chunks */, size_t /* extra bytes */, Level>> {};

TEST_P(SameStreamAtEveryThreadCount, AsWithOneThread) {
  const size_t Chunk = TovanEncoder::CHUNK_BYTES;
  const std::vector<uint8_t> Code = CodeLike(3 * Chunk + 1, 50);
  const auto [Chunks, Extra, CompressionLevel] = GetParam();
  const size_t Size = Chunks * Chunk + Extra;
  const std::vector<uint8_t> Input(Code.begin(), Code.begin() + static_cast<std::ptrdiff_t>(Size));
  const std::vector<uint8_t> Single =
      TovanEncoder::CompressStream(Input.data(), Input.size(), {CompressionLevel, 1});
  StreamChecker Checker(Single);
  EXPECT_TRUE(Checker.Run() == Input);
  EXPECT_EQ(Checker.Fault, "");
  for (const unsigned Threads : {2u, 8u}) {
    EXPECT_TRUE(TovanEncoder::CompressStream(Input.data(), Input.size(),
                                             {CompressionLevel, Threads}) == Single)
        << Threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    RoundTrip, SameStreamAtEveryThreadCount,
    testing::Values(std::make_tuple(size_t{1}, size_t{0}, Level::Fast),
                    std::make_tuple(size_t{1}, size_t{0}, Level::Best),
                    std::make_tuple(size_t{1}, size_t{1}, Level::Fast),
                    std::make_tuple(size_t{1}, size_t{1}, Level::Best),
                    std::make_tuple(size_t{3}, size_t{1}, Level::Fast),
                    std::make_tuple(size_t{3}, size_t{1}, Level::Best)),
    [](const testing::TestParamInfo<SameStreamAtEveryThreadCount::ParamType>& Info) {
      return std::to_string(std::get<0>(Info.param)) + "Chunks" +
             (std::get<1>(Info.param) == 0 ? ""
                                           : "Plus" + std::to_string(std::get<1>(Info.param))) +
             LevelName(std::get<2>(Info.param));
    });

// A block of random bytes repeated at a period inside the window: every
// chunk after the first is matches into its history, so the stream holds
// the block's bytes once (and its 256-byte matches), not once per chunk.
class RepeatAcrossChunks : public testing::TestWithParam<Level> {};

TEST_P(RepeatAcrossChunks, IsStoredOnce) {
  const size_t Chunk = TovanEncoder::CHUNK_BYTES;
  const std::vector<uint8_t> Block = RandomBytes(6000, 51);
  std::vector<uint8_t> Periodic;
  while (Periodic.size() < 3 * Chunk + 1) {
    Periodic.insert(Periodic.end(), Block.begin(), Block.end());
  }
  Periodic.resize(3 * Chunk + 1);
  const std::vector<uint8_t> Stream =
      TovanEncoder::CompressStream(Periodic.data(), Periodic.size(), {GetParam(), 8});
  StreamChecker Checker(Stream);
  EXPECT_TRUE(Checker.Run() == Periodic);
  EXPECT_LT(Stream.size(), 2 * Block.size());
}

INSTANTIATE_TEST_SUITE_P(RoundTrip, RepeatAcrossChunks, testing::Values(Level::Fast, Level::Best),
                         [](const testing::TestParamInfo<Level>& Info) {
                           return std::string(LevelName(Info.param));
                         });

// A repeat 8191 bytes back is the farthest the window allows (p = 8190),
// and the encoder reaches it.
TEST(RoundTrip, MatchesReachTheWholeWindow) {
  const std::vector<uint8_t> Chunk = RandomBytes(8191, 40);
  const std::vector<uint8_t> Input = Concatenate({Chunk, Chunk});
  for (Level CompressionLevel : {Level::Fast, Level::Best}) {
    const std::vector<uint8_t> Stream =
        TovanEncoder::CompressStream(Input.data(), Input.size(), CompressionLevel);
    StreamChecker Checker(Stream);
    EXPECT_TRUE(Checker.Run() == Input);
    EXPECT_EQ(Checker.Fault, "");
    EXPECT_EQ(Checker.LargestPosition, 8190u);
    EXPECT_LT(Stream.size(), Chunk.size() + 1000);
  }
}

// Long runs compress to blocks of 2^16 matches each; the output of a
// single 16 MiB run needs several of them.
TEST(RoundTrip, RunLongerThanOneBlockOfMatches) {
  const std::vector<uint8_t> Input = Concatenate({{0x5A}, Repeat(0, (size_t{1} << 24) + 12345)});
  for (Level CompressionLevel : {Level::Fast, Level::Best}) {
    ExpectRoundTrip(Input, CompressionLevel);
  }
}

// A compressed section above 16 MiB needs the extended header.
TEST(RoundTrip, SectionAbove16MiBTakesTheExtendedForm) {
  const std::vector<uint8_t> Input = RandomBytes((size_t{1} << 24) + 4096, 30);
  const std::vector<uint8_t> Section =
      TovanEncoder::MakeCompressedSection(Input.data(), Input.size(), Level::Fast);
  ASSERT_GT(Section.size(), 0xFFFFFFu);
  EXPECT_EQ(Section[0], 0xFF);
  EXPECT_EQ(Section[1], 0xFF);
  EXPECT_EQ(Section[2], 0xFF);
  const TestSupport::ServiceResult Result = TestSupport::CallDecompress(Section);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_TRUE(Result.Output == Input);
}

}  // namespace
