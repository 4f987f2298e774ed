// CompressStream and the section writers: parse, split into blocks, write.
#include "Encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "BitSink.h"
#include "Block.h"
#include "BlockSplit.h"
#include "Format.h"
#include "MatchFinder.h"
#include "Parser.h"

namespace TovanEncoder {
namespace {

// Bytes parsed together: the match cache and parse arrays of the best level
// cover one region at a time.
constexpr size_t REGION_BYTES = size_t{1} << 20;
// Symbols per piece that block splitting starts from.
constexpr size_t FAST_UNIT_SYMBOLS = 4096;
constexpr size_t BEST_UNIT_SYMBOLS = 1024;

constexpr LazyParser::Settings FAST_SETTINGS = {16, 64, 24};
constexpr SearchSettings BEST_SEARCH = {MAX_MATCH, 64};
// Parses of a whole region before splitting, and of each block after it.
constexpr int REGION_PASSES = 2;
constexpr int BLOCK_PASSES = 3;

constexpr uint32_t NORMAL_HEADER_BYTES = 9;
constexpr uint32_t EXTENDED_HEADER_BYTES = 13;
constexpr uint32_t SIZE_EXTENDED = 0xFFFFFF;
constexpr uint8_t SECTION_TYPE_COMPRESSION = 0x01;
constexpr uint8_t TYPE_NOT_COMPRESSED = 0x00;
constexpr uint8_t TYPE_STANDARD_COMPRESSION = 0x01;

// Every item must decode to exactly the bytes it stands for, inside the
// window: a fault here is an encoder bug, and no stream is written for it.
void CheckItems(const uint8_t* Data, size_t Start, size_t End, const LzItem* Items, size_t Count) {
  size_t Position = Start;
  for (size_t Index = 0; Index < Count; Index++) {
    const LzItem& Item = Items[Index];
    if (!IsMatch(Item)) {
      if (Position >= End || Data[Position] != Item.Symbol) {
        throw std::logic_error("encoder produced a wrong literal");
      }
      Position++;
      continue;
    }
    const size_t Length = MatchLength(Item.Symbol);
    const size_t Back = size_t{Item.Position} + 1;
    if (Item.Symbol >= CHAR_SYMBOL_COUNT || Item.Position > MAX_POSITION || Back > Position ||
        Length > End - Position) {
      throw std::logic_error("encoder produced a match outside the window");
    }
    for (size_t Offset = 0; Offset < Length; Offset++) {
      if (Data[Position + Offset] != Data[Position + Offset - Back]) {
        throw std::logic_error("encoder produced a wrong match");
      }
    }
    Position += Length;
  }
  if (Position != End) {
    throw std::logic_error("encoder items do not cover their bytes");
  }
}

void WriteItems(BitSink& Sink, const LzItem* Items, size_t Count) {
  BlockHistogram Histogram;
  Histogram.Add(Items, Count);
  BlockPlan Plan;
  PlanBlock(Histogram, Plan);
  WriteBlock(Sink, Plan, Items, Count);
}

void CompressFast(const uint8_t* Data, size_t Size, BitSink& Sink) {
  LazyParser Parser(Data, Size, FAST_SETTINGS);
  std::vector<LzItem> Items;
  for (size_t Start = 0; Start < Size; Start += REGION_BYTES) {
    const size_t End = std::min(Size, Start + REGION_BYTES);
    Items.clear();
    Parser.Parse(Start, End, Items);
    CheckItems(Data, Start, End, Items.data(), Items.size());
    const std::vector<size_t> Bounds =
        SplitIntoBlocks(Items.data(), Items.size(), FAST_UNIT_SYMBOLS);
    for (size_t Block = 0; Block + 1 < Bounds.size(); Block++) {
      WriteItems(Sink, Items.data() + Bounds[Block], Bounds[Block + 1] - Bounds[Block]);
    }
  }
}

uint64_t ItemsBits(const std::vector<LzItem>& Items, BlockHistogram& Histogram) {
  Histogram = BlockHistogram();
  Histogram.Add(Items.data(), Items.size());
  return BlockBits(Histogram);
}

void CompressBest(const uint8_t* Data, size_t Size, BitSink& Sink) {
  // The trees compare whole match lengths, so the input gets readable bytes
  // behind its end.
  std::vector<uint8_t> Padded(Size + MAX_MATCH + 8, 0);
  std::memcpy(Padded.data(), Data, Size);
  BinaryTreeFinder Finder(Padded.data());
  MatchCache Cache;
  OptimalParser Parser;
  CostModel Model;
  auto Histogram = std::make_unique<BlockHistogram>();
  std::vector<LzItem> Items;
  std::vector<LzItem> Best;
  std::vector<LzItem> Candidate;
  for (size_t Start = 0; Start < Size; Start += REGION_BYTES) {
    const size_t End = std::min(Size, Start + REGION_BYTES);
    FindRegionMatches(Finder, Padded.data(), Start, End, BEST_SEARCH, Cache);

    // The region as a whole: prices from a greedy parse first, then from
    // the previous optimal parse.
    Items.clear();
    GreedyParse(Data, Cache, Start, End, Items);
    for (int Pass = 0; Pass < REGION_PASSES; Pass++) {
      *Histogram = BlockHistogram();
      Histogram->Add(Items.data(), Items.size());
      ModelFromHistogram(*Histogram, Model);
      Items.clear();
      Parser.Parse(Data, Cache, Start, End, Model, Items);
    }
    const std::vector<size_t> Bounds =
        SplitIntoBlocks(Items.data(), Items.size(), BEST_UNIT_SYMBOLS);

    // Each block again, priced by its own statistics, while that helps.
    size_t BlockStart = Start;
    for (size_t Block = 0; Block + 1 < Bounds.size(); Block++) {
      size_t BlockEnd = BlockStart;
      for (size_t Index = Bounds[Block]; Index < Bounds[Block + 1]; Index++) {
        BlockEnd += ItemBytes(Items[Index]);
      }
      Best.assign(Items.begin() + static_cast<std::ptrdiff_t>(Bounds[Block]),
                  Items.begin() + static_cast<std::ptrdiff_t>(Bounds[Block + 1]));
      uint64_t BestBits = ItemsBits(Best, *Histogram);
      for (int Pass = 0; Pass < BLOCK_PASSES; Pass++) {
        ModelFromHistogram(*Histogram, Model);
        Candidate.clear();
        Parser.Parse(Data, Cache, BlockStart, BlockEnd, Model, Candidate);
        // A block holds at most 2^16 symbols.
        if (Candidate.size() > MAX_BLOCK_SYMBOLS) {
          break;
        }
        BlockHistogram CandidateHistogram;
        const uint64_t Bits = ItemsBits(Candidate, CandidateHistogram);
        if (Bits >= BestBits) {
          break;
        }
        Best.swap(Candidate);
        BestBits = Bits;
        *Histogram = CandidateHistogram;
      }
      CheckItems(Data, BlockStart, BlockEnd, Best.data(), Best.size());
      WriteItems(Sink, Best.data(), Best.size());
      BlockStart = BlockEnd;
    }
  }
}

void PutLittleEndian(uint8_t* Out, uint32_t Value, int Bytes) {
  for (int Index = 0; Index < Bytes; Index++) {
    Out[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

std::vector<uint8_t> MakeSection(const uint8_t* Payload, size_t PayloadSize,
                                 uint32_t UncompressedLength, uint8_t CompressionType,
                                 SectionForm Form) {
  const bool Extended =
      Form == SectionForm::Extended || uint64_t{PayloadSize} + NORMAL_HEADER_BYTES >= SIZE_EXTENDED;
  const uint64_t HeaderBytes = Extended ? EXTENDED_HEADER_BYTES : NORMAL_HEADER_BYTES;
  const uint64_t SectionBytes = HeaderBytes + PayloadSize;
  // ExtendedSize is a 32-bit field.
  if (SectionBytes > UINT32_MAX) {
    throw std::length_error("section larger than 4 GiB");
  }
  std::vector<uint8_t> Section(static_cast<size_t>(SectionBytes));
  uint8_t* Header = Section.data();
  PutLittleEndian(Header, Extended ? SIZE_EXTENDED : static_cast<uint32_t>(SectionBytes), 3);
  Header[3] = SECTION_TYPE_COMPRESSION;
  if (Extended) {
    PutLittleEndian(Header + 4, static_cast<uint32_t>(SectionBytes), 4);
    PutLittleEndian(Header + 8, UncompressedLength, 4);
    Header[12] = CompressionType;
  } else {
    PutLittleEndian(Header + 4, UncompressedLength, 4);
    Header[8] = CompressionType;
  }
  if (PayloadSize > 0) {
    std::memcpy(Section.data() + HeaderBytes, Payload, PayloadSize);
  }
  return Section;
}

uint32_t CheckedLength(size_t Size) {
  // DecodedSize and UncompressedLength are 32-bit fields.
  if (uint64_t{Size} > UINT32_MAX) {
    throw std::length_error("input larger than 4 GiB");
  }
  return static_cast<uint32_t>(Size);
}

}  // namespace

std::vector<uint8_t> CompressStream(const uint8_t* Data, size_t Size, Level CompressionLevel) {
  const uint32_t DecodedSize = CheckedLength(Size);
  std::vector<uint8_t> Stream(8, 0);
  Stream.reserve(Size / 2 + 64);
  BitSink Sink(Stream);
  if (Size > 0) {
    if (CompressionLevel == Level::Fast) {
      CompressFast(Data, Size, Sink);
    } else {
      CompressBest(Data, Size, Sink);
    }
  }
  // Filling bits of 0, then one terminating zero byte.
  Sink.Flush();
  Stream.push_back(0);
  const uint64_t CompressedSize = Stream.size() - 8;
  if (CompressedSize > UINT32_MAX) {
    throw std::length_error("compressed stream larger than 4 GiB");
  }
  PutLittleEndian(Stream.data(), static_cast<uint32_t>(CompressedSize), 4);
  PutLittleEndian(Stream.data() + 4, DecodedSize, 4);
  return Stream;
}

std::vector<uint8_t> MakeCompressedSection(const uint8_t* Data, size_t Size, Level CompressionLevel,
                                           SectionForm Form) {
  const std::vector<uint8_t> Stream = CompressStream(Data, Size, CompressionLevel);
  return MakeSection(Stream.data(), Stream.size(), CheckedLength(Size), TYPE_STANDARD_COMPRESSION,
                     Form);
}

std::vector<uint8_t> MakeStoredSection(const uint8_t* Data, size_t Size, SectionForm Form) {
  return MakeSection(Data, Size, CheckedLength(Size), TYPE_NOT_COMPRESSED, Form);
}

}  // namespace TovanEncoder
