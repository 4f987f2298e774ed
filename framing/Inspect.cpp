// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "framing/Inspect.h"

#include <algorithm>
#include <array>

#include "decompress/Format.h"

namespace TovanFraming {
namespace {

// The most lengths a small set's count field can announce.
constexpr unsigned SMALL_SET_CAPACITY = (1u << EXTRA_COUNT_BITS) - 1;
// A walk that has read this many bits past the bitstream's end is reading
// nothing but zero bits and is not followed further.
constexpr uint64_t PAST_END_LIMIT_BITS = 1u << 16;

// Bits most significant first from a byte run, 0 past its end.
class BitReader {
 public:
  BitReader(const uint8_t* Bytes, size_t Count) : Data(Bytes), Size(Count) {}
  unsigned Bit() {
    const uint64_t Byte = Position >> 3;
    const unsigned Value = Byte < Size ? (Data[Byte] >> (7 - (Position & 7))) & 1u : 0u;
    Position++;
    return Value;
  }
  uint32_t Bits(unsigned Count) {
    uint32_t Value = 0;
    for (unsigned Index = 0; Index < Count; Index++) {
      Value = (Value << 1) | Bit();
    }
    return Value;
  }
  uint64_t Offset() const { return Position; }
  bool FarPastEnd() const { return Position > uint64_t{Size} * 8 + PAST_END_LIMIT_BITS; }

 private:
  const uint8_t* Data;
  size_t Size;
  uint64_t Position = 0;
};

// A canonical code read bit by bit: by length, then by symbol.
class CanonicalDecoder {
 public:
  // Returns the verdict of the lengths (lengths of 0 or above 16 give no code).
  SetVerdict Build(const uint8_t* Lengths, unsigned Count, SetInfo& Info) {
    std::fill(std::begin(LengthCount), std::end(LengthCount), 0);
    uint32_t Space = 0;
    Info.Codes = 0;
    Info.LongestCode = 0;
    for (unsigned Symbol = 0; Symbol < Count; Symbol++) {
      const unsigned Length = Lengths[Symbol];
      if (Length >= 1 && Length <= 16) {
        LengthCount[Length]++;
        Space += 1u << (16 - Length);
        Info.Codes++;
        Info.LongestCode = std::max(Info.LongestCode, Length);
      }
    }
    if (Space == 0) {
      return SetVerdict::NoCodes;
    }
    if (Space != (1u << 16)) {
      return SetVerdict::Unusable;
    }
    unsigned Next = 0;
    for (unsigned Length = 1; Length <= 16; Length++) {
      First[Length] = Next;
      for (unsigned Symbol = 0; Symbol < Count; Symbol++) {
        if (Lengths[Symbol] == Length) {
          Sorted[Next++] = static_cast<uint16_t>(Symbol);
        }
      }
    }
    return SetVerdict::Usable;
  }

  unsigned Decode(BitReader& Reader) const {
    uint32_t Code = 0;
    uint32_t FirstCode = 0;
    for (unsigned Length = 1; Length <= 16; Length++) {
      Code = (Code << 1) | Reader.Bit();
      // Codes of this length are FirstCode to FirstCode + count - 1.
      if (Code - FirstCode < LengthCount[Length]) {
        return Sorted[First[Length] + (Code - FirstCode)];
      }
      FirstCode = (FirstCode + LengthCount[Length]) << 1;
    }
    return Sorted[0];  // not reached for a complete code
  }

 private:
  unsigned LengthCount[17] = {};
  unsigned First[17] = {};
  uint16_t Sorted[CHAR_SYMBOLS] = {};
};

// A set whose count field is 0: one symbol, in a field as wide as the count.
void ReadSingleSymbol(BitReader& Reader, unsigned FieldBits, unsigned Symbols, SetInfo& Info) {
  Info.Single = true;
  Info.Value = Reader.Bits(FieldBits);
  Info.Verdict = Info.Value < Symbols ? SetVerdict::Usable : SetVerdict::NoSymbol;
}

// A small set (Extra or Position) as the decoder reads it.
void ReadSmallSet(BitReader& Reader, unsigned Symbols, unsigned CountBits, unsigned ZeroRunIndex,
                  SetInfo& Info, CanonicalDecoder& Decoder) {
  Info = SetInfo();
  const unsigned Count = Reader.Bits(CountBits);
  Info.CountField = Count;
  if (Count == 0) {
    ReadSingleSymbol(Reader, CountBits, Symbols, Info);
    return;
  }
  std::array<uint8_t, SMALL_SET_CAPACITY> Lengths{};
  unsigned Filled = 0;
  while (Filled < Count && Filled < SMALL_SET_CAPACITY) {
    unsigned Length = Reader.Bits(3);
    if (Length == 7) {
      // Ones, at most 29 of them, then one more bit.
      while (Length < 7 + 29 && Reader.Bit() == 1) {
        Length++;
      }
      if (Length == 7 + 29) {
        Reader.Bit();
      }
    }
    Lengths[Filled++] = static_cast<uint8_t>(Length);
    if (Filled == ZeroRunIndex) {
      const unsigned Run = Reader.Bits(2);
      for (unsigned Index = 0; Index < Run && Filled < SMALL_SET_CAPACITY; Index++) {
        Lengths[Filled++] = 0;
      }
    }
  }
  Info.Verdict = Decoder.Build(Lengths.data(), Symbols, Info);
}

// The Char&Len set after its count field, Count, as the decoder reads it.
void ReadCharSet(BitReader& Reader, unsigned Count, const SetInfo& Extra,
                 const CanonicalDecoder& ExtraDecoder, SetInfo& Info, CanonicalDecoder& Decoder) {
  Info = SetInfo();
  Info.CountField = Count;
  if (Count == 0) {
    ReadSingleSymbol(Reader, CHAR_COUNT_BITS, CHAR_SYMBOLS, Info);
    return;
  }
  std::array<uint8_t, CHAR_SYMBOLS> Lengths{};
  unsigned Filled = 0;
  while (Filled < Count && Filled < CHAR_SYMBOLS) {
    const unsigned Symbol = Extra.Single ? Extra.Value : ExtraDecoder.Decode(Reader);
    unsigned Run = 0;
    if (Symbol == 0) {
      Run = 1;
    } else if (Symbol == 1) {
      Run = Reader.Bits(4) + 3;
    } else if (Symbol == 2) {
      Run = Reader.Bits(9) + 20;
    } else {
      Lengths[Filled++] = static_cast<uint8_t>(Symbol - 2);
      continue;
    }
    while (Run-- > 0 && Filled < CHAR_SYMBOLS) {
      Lengths[Filled++] = 0;
    }
  }
  Info.Verdict = Decoder.Build(Lengths.data(), CHAR_SYMBOLS, Info);
}

// Reads one block header; false when the walk cannot go on past it, with
// the reason in Ending. A Position set without codes is only a problem once
// a match needs it, which the caller checks.
bool ReadBlockHeader(BitReader& Reader, BlockInfo& Block, CanonicalDecoder& CharDecoder,
                     CanonicalDecoder& PositionDecoder, StreamEnding& Ending) {
  CanonicalDecoder ExtraDecoder;
  Block.BitOffset = Reader.Offset();
  const uint32_t Count = Reader.Bits(BLOCK_COUNT_BITS);
  Block.SymbolCount = Count == 0 ? 65536 : Count;
  auto Finish = [&](StreamEnding Reason) {
    Block.HeaderBits = Reader.Offset() - Block.BitOffset;
    Ending = Reason;
    return false;
  };
  ReadSmallSet(Reader, EXTRA_SYMBOLS, EXTRA_COUNT_BITS, EXTRA_ZERO_RUN_INDEX, Block.Extra,
               ExtraDecoder);
  if (Block.Extra.Verdict == SetVerdict::Unusable) {
    return Finish(StreamEnding::UnusableSet);
  }
  const unsigned CharCount = Reader.Bits(CHAR_COUNT_BITS);
  // An Extra set taken from leftovers matters only when the Char&Len set
  // has lengths to decode with it.
  if (CharCount != 0 && Block.Extra.Verdict != SetVerdict::Usable) {
    Block.Char.CountField = CharCount;
    return Finish(StreamEnding::NotFollowed);
  }
  ReadCharSet(Reader, CharCount, Block.Extra, ExtraDecoder, Block.Char, CharDecoder);
  if (Block.Char.Verdict == SetVerdict::Unusable) {
    return Finish(StreamEnding::UnusableSet);
  }
  // A Char&Len set without codes leaves symbols the walk cannot follow, but
  // the Position set after it is read all the same, and may be refused.
  const bool CharFollowed = Block.Char.Verdict == SetVerdict::Usable;
  ReadSmallSet(Reader, SMALL_SET_CAPACITY, POSITION_COUNT_BITS, 0xFFFF, Block.Position,
               PositionDecoder);
  if (Block.Position.Verdict == SetVerdict::Unusable) {
    return Finish(StreamEnding::UnusableSet);
  }
  if (!CharFollowed) {
    return Finish(StreamEnding::NotFollowed);
  }
  Block.HeaderBits = Reader.Offset() - Block.BitOffset;
  return true;
}

}  // namespace

StreamInfo InspectStream(const uint8_t* Stream, size_t Size, size_t ListedBlocks) {
  StreamInfo Info;
  if (Size < STREAM_HEADER_SIZE) {
    Info.Ending = StreamEnding::TooShort;
    return Info;
  }
  const STREAM_SIZES Sizes = ReadStreamSizes(Stream);
  Info.CompressedSize = Sizes.CompressedSize;
  Info.DecodedSize = Sizes.DecodedSize;
  Info.BytesPresent = Size - STREAM_HEADER_SIZE;
  if (Info.DecodedSize == 0) {
    Info.Ending = StreamEnding::NothingToDecode;
    return Info;
  }
  // The decoder reads CompressedSize bytes; of those only the ones present
  // are looked at here, the rest read as 0.
  BitReader Reader(Stream + STREAM_HEADER_SIZE,
                   std::min<size_t>(Info.BytesPresent, Info.CompressedSize));
  CanonicalDecoder CharDecoder;
  CanonicalDecoder PositionDecoder;
  uint64_t Output = 0;
  auto Keep = [&Info, ListedBlocks](const BlockInfo& Block) {
    Info.BlockCount++;
    Info.LastBlock = Block;
    if (Info.Blocks.size() < ListedBlocks) {
      Info.Blocks.push_back(Block);
    }
  };
  for (;;) {
    BlockInfo Block;
    Block.OutputStart = Output;
    StreamEnding Ending = StreamEnding::Complete;
    const bool Readable = ReadBlockHeader(Reader, Block, CharDecoder, PositionDecoder, Ending);
    if (!Readable) {
      Block.OutputEnd = Output;
      Keep(Block);
      Info.Ending = Ending;
      break;
    }
    bool Finished = false;
    uint64_t Left = Block.SymbolCount;
    while (Left > 0 && !Finished) {
      if (Reader.FarPastEnd()) {
        Info.Ending = StreamEnding::PastEnd;
        Finished = true;
        break;
      }
      const unsigned Symbol = Block.Char.Single ? Block.Char.Value : CharDecoder.Decode(Reader);
      if (Symbol < 256) {
        if (Output >= Info.DecodedSize) {
          Info.Ending = StreamEnding::Complete;
          Finished = true;
          break;
        }
        // A block of one literal symbol takes no bits: count them all at once.
        uint64_t Run = 1;
        if (Block.Char.Single) {
          Run = std::min<uint64_t>(Left, Info.DecodedSize - Output);
        }
        Output += Run;
        Left -= Run;
        Block.Literals += Run;
        Block.SymbolsDecoded += Run;
        continue;
      }
      if (!Block.Position.Single && Block.Position.Verdict != SetVerdict::Usable) {
        Info.Ending = StreamEnding::NotFollowed;
        Finished = true;
        break;
      }
      uint32_t Position;
      const unsigned Value =
          Block.Position.Single ? Block.Position.Value : PositionDecoder.Decode(Reader);
      Position = Value < 2 ? Value : (1u << (Value - 1)) + Reader.Bits(Value - 1);
      Left--;
      Block.SymbolsDecoded++;
      Block.Matches++;
      Block.LargestPosition = std::max(Block.LargestPosition, Position);
      if (Output >= Info.DecodedSize) {
        Info.Ending = StreamEnding::Complete;
        Finished = true;
        break;
      }
      if (Position >= Output) {
        Info.Ending = StreamEnding::MatchBeforeStart;
        Finished = true;
        break;
      }
      const uint64_t Length = Symbol - MATCH_LENGTH_BIAS;
      uint64_t Repeat = 1;
      if (Block.Char.Single && Block.Position.Single && Block.Position.Value < 2) {
        // Identical matches that take no bits (a position below 2 has no
        // extra bits): all of them at once.
        Repeat = std::min<uint64_t>(Left + 1, (Info.DecodedSize - Output + Length - 1) / Length);
        Left -= Repeat - 1;
        Block.SymbolsDecoded += Repeat - 1;
        Block.Matches += Repeat - 1;
      }
      Output = std::min<uint64_t>(Info.DecodedSize, Output + Length * Repeat);
      if (Output >= Info.DecodedSize) {
        // A match byte that completes the output ends decoding at once.
        Info.Ending = StreamEnding::Complete;
        Finished = true;
      }
    }
    Block.OutputEnd = Output;
    Keep(Block);
    if (Finished) {
      break;
    }
    if (Output >= Info.DecodedSize) {
      // A literal completed the output and the block is used up: the
      // decoder reads one more header before it stops.
      Info.ReadsHeaderAfterEnd = true;
      Info.BitsConsumed = Reader.Offset();
      BlockInfo Trailing;
      StreamEnding TrailingEnding = StreamEnding::Complete;
      ReadBlockHeader(Reader, Trailing, CharDecoder, PositionDecoder, TrailingEnding);
      // Only a refused set matters here, but a header whose Char&Len lengths
      // are read with leftover tables cannot be followed to its end.
      const bool Refused = Trailing.Extra.Verdict == SetVerdict::Unusable ||
                           Trailing.Char.Verdict == SetVerdict::Unusable ||
                           Trailing.Position.Verdict == SetVerdict::Unusable;
      Info.Ending = Refused                                       ? StreamEnding::UnusableAfterEnd
                    : TrailingEnding == StreamEnding::NotFollowed ? StreamEnding::NotFollowed
                                                                  : StreamEnding::Complete;
      break;
    }
  }
  Info.OutputDecoded = Output;
  if (!Info.ReadsHeaderAfterEnd) {
    Info.BitsConsumed = Reader.Offset();
  }
  return Info;
}

const char* DescribeEnding(StreamEnding Ending) {
  switch (Ending) {
    case StreamEnding::TooShort:
      return "too short for the 8-byte stream header";
    case StreamEnding::NothingToDecode:
      return "DecodedSize is 0: nothing to decode";
    case StreamEnding::Complete:
      return "complete: DecodedSize bytes decoded";
    case StreamEnding::UnusableSet:
      return "a code-length set is unusable: the decoder refuses the stream";
    case StreamEnding::UnusableAfterEnd:
      return "output complete, but the header read after it has an unusable set: the decoder "
             "refuses the stream";
    case StreamEnding::MatchBeforeStart:
      return "a match reaches before the first output byte: the decoder refuses the stream";
    case StreamEnding::NotFollowed:
      return "a set reads tables left by earlier sets (no codes, or a value naming no symbol): not "
             "followed further";
    case StreamEnding::PastEnd:
      return "reads far past the end of the bitstream (zero bits): not followed further";
  }
  return "unknown";
}

std::string DescribeSet(const SetInfo& Set) {
  if (Set.Verdict == SetVerdict::Unread) {
    return "not read";
  }
  if (Set.Single) {
    std::string Text = "single symbol " + std::to_string(Set.Value);
    if (Set.Verdict == SetVerdict::NoSymbol) {
      Text += " (names no symbol)";
    }
    return Text;
  }
  std::string Text = std::to_string(Set.CountField) +
                     (Set.CountField == 1 ? " length, " : " lengths, ") +
                     std::to_string(Set.Codes) + (Set.Codes == 1 ? " code" : " codes");
  if (Set.Codes > 0) {
    Text += " of up to " + std::to_string(Set.LongestCode) + " bits";
  }
  switch (Set.Verdict) {
    case SetVerdict::NoCodes:
      Text += " (no codes: leftover tables)";
      break;
    case SetVerdict::Unusable:
      Text += " (unusable)";
      break;
    default:
      break;
  }
  return Text;
}

namespace {

std::string Count(uint64_t Value, const char* Unit) {
  return std::to_string(Value) + " " + Unit + (Value == 1 ? "" : "s");
}

struct NamedSet {
  const char* Name = nullptr;
  const SetInfo* Set = nullptr;
};

// The block's set that the decoder refuses, in the order it reads them.
NamedSet UnusableSet(const BlockInfo& Block) {
  for (const NamedSet Candidate :
       {NamedSet{"Extra", &Block.Extra}, NamedSet{"Char&Len", &Block.Char},
        NamedSet{"Position", &Block.Position}}) {
    if (Candidate.Set->Verdict == SetVerdict::Unusable) {
      return Candidate;
    }
  }
  return {};
}

}  // namespace

std::string RefusalReason(const StreamInfo& Info) {
  const std::string Block = Info.BlockCount == 0
                                ? std::string()
                                : "block " + std::to_string(Info.BlockCount - 1) + " at bit " +
                                      std::to_string(Info.LastBlock.BitOffset) + ": ";
  switch (Info.Ending) {
    case StreamEnding::UnusableSet: {
      const NamedSet Unusable = Info.BlockCount == 0 ? NamedSet() : UnusableSet(Info.LastBlock);
      if (Unusable.Set == nullptr) {
        return Block + "a code-length set is unusable";
      }
      return Block + "the " + Unusable.Name + " set is unusable: its " +
             Count(Unusable.Set->Codes, "code") + " of up to " +
             Count(Unusable.Set->LongestCode, "bit") +
             " neither fill the code space nor are absent";
    }
    case StreamEnding::UnusableAfterEnd:
      return "the output is complete after block " + std::to_string(Info.BlockCount - 1) +
             ", but the block header the decoder reads next, at bit " +
             std::to_string(Info.BitsConsumed) + ", has an unusable set";
    case StreamEnding::MatchBeforeStart:
      return Block + "a match at output byte " + std::to_string(Info.OutputDecoded) +
             " reaches before the first output byte";
    default:
      return "";
  }
}

std::string StreamRefusalReason(const uint8_t* Stream, size_t Size) {
  const StreamInfo Info = InspectStream(Stream, Size, 0);
  const std::string Reason = RefusalReason(Info);
  return Reason.empty() ? DescribeEnding(Info.Ending) : Reason;
}

}  // namespace TovanFraming
