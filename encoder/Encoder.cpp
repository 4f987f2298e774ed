// SPDX-License-Identifier: BSD-2-Clause-Patent
// CompressStream and the section writers: cut into chunks, parse, split
// into blocks, write.
#include "encoder/Encoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "encoder/BitSink.h"
#include "encoder/Block.h"
#include "encoder/BlockSplit.h"
#include "encoder/Symbols.h"
#include "encoder/MatchFinder.h"
#include "encoder/Parser.h"
#include "TovanPiTypes.h"
#include "framing/Framing.h"

namespace TovanEncoder {
namespace {

// Symbols per piece that block splitting starts from.
constexpr size_t FAST_UNIT_SYMBOLS = 512;
constexpr size_t BEST_UNIT_SYMBOLS = 512;

constexpr LazyParser::Settings FAST_SETTINGS = {32, 64, 32};
constexpr SearchSettings BEST_SEARCH = {MAX_MATCH, 32};
// Parses of a whole chunk before splitting, and of each block after it.
constexpr int REGION_PASSES = 1;
constexpr int BLOCK_PASSES = 3;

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
    if (Item.Symbol >= CHAR_SYMBOLS || Item.Position > MAX_POSITION || Back > Position ||
        Length > End - Position) {
      throw std::logic_error("encoder produced a match outside the window");
    }
    // A match longer than its distance repeats its own first bytes.
    bool Same = true;
    if (Back >= Length) {
      Same = std::memcmp(Data + Position, Data + Position - Back, Length) == 0;
    } else {
      for (size_t Offset = 0; Offset < Length; Offset++) {
        Same = Same && Data[Position + Offset] == Data[Position + Offset - Back];
      }
    }
    if (!Same) {
      throw std::logic_error("encoder produced a wrong match");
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

uint64_t ItemsBits(const std::vector<LzItem>& Items, BlockHistogram& Histogram) {
  Histogram = BlockHistogram();
  Histogram.Add(Items.data(), Items.size());
  return BlockBits(Histogram);
}

// The bits of one chunk's blocks: whole bytes, then up to 7 bits.
struct ChunkBits {
  std::vector<uint8_t> Bytes;
  uint32_t Tail = 0;
  unsigned TailCount = 0;
};

// Compresses one chunk at a time; one per worker, so that its buffers are
// reused from chunk to chunk.
class ChunkCompressor {
 public:
  explicit ChunkCompressor(Level CompressionLevel) : Chosen(CompressionLevel) {}

  // Blocks for Data[Start, End), with matches reaching back at most the
  // window into the bytes before Start.
  void Compress(const uint8_t* Data, size_t Start, size_t End, ChunkBits& Out) {
    const size_t HistoryStart = Start > MAX_DISTANCE ? Start - MAX_DISTANCE : 0;
    // The chunk and its history as one buffer, with readable bytes behind
    // its end for the trees' whole-length compares.
    Local.assign(Data + HistoryStart, Data + End);
    Local.resize(End - HistoryStart + MAX_MATCH + 8, 0);
    Out.Bytes.clear();
    BitSink Sink(Out.Bytes);
    if (Chosen == Level::Fast) {
      CompressFast(Start - HistoryStart, End - HistoryStart, Sink);
    } else {
      CompressBest(Start - HistoryStart, End - HistoryStart, Sink);
    }
    Sink.WholeBytes();
    Out.Tail = Sink.PendingBits();
    Out.TailCount = Sink.PendingBitCount();
  }

 private:
  void CompressFast(size_t Start, size_t End, BitSink& Sink) {
    LazyParser Parser(Local.data(), End, FAST_SETTINGS);
    Items.clear();
    Parser.LinkUpTo(Start);
    Parser.Parse(Start, End, Items);
    CheckItems(Local.data(), Start, End, Items.data(), Items.size());
    const std::vector<size_t> Bounds =
        SplitIntoBlocks(Items.data(), Items.size(), FAST_UNIT_SYMBOLS, SplitCost::Estimate);
    for (size_t Block = 0; Block + 1 < Bounds.size(); Block++) {
      WriteItems(Sink, Items.data() + Bounds[Block], Bounds[Block + 1] - Bounds[Block]);
    }
  }

  void CompressBest(size_t Start, size_t End, BitSink& Sink) {
    const uint8_t* Data = Local.data();
    BinaryTreeFinder Finder(Data);
    for (size_t Position = 0; Position < Start; Position++) {
      Finder.Skip(static_cast<uint32_t>(Position), BEST_SEARCH.NiceLength, BEST_SEARCH.Depth);
    }
    FindRegionMatches(Finder, Data, Start, End, BEST_SEARCH, Cache);

    // The chunk as a whole: prices from a greedy parse first, then from
    // the previous optimal parse.
    Items.clear();
    GreedyParse(Data, Cache, Start, End, Items);
    for (int Pass = 0; Pass < REGION_PASSES; Pass++) {
      Histogram = BlockHistogram();
      Histogram.Add(Items.data(), Items.size());
      ModelFromHistogram(Histogram, Model);
      Items.clear();
      Optimal.Parse(Data, Cache, Start, End, Model, Items);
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
      uint64_t BestBits = ItemsBits(Best, Histogram);
      for (int Pass = 0; Pass < BLOCK_PASSES; Pass++) {
        ModelFromHistogram(Histogram, Model);
        Candidate.clear();
        Optimal.Parse(Data, Cache, BlockStart, BlockEnd, Model, Candidate);
        // A block holds at most 2^16 symbols.
        if (Candidate.size() > MAX_BLOCK_SYMBOLS) {
          break;
        }
        // A parse of as many bits is worth taking only with fewer symbols.
        const uint64_t Bits = ItemsBits(Candidate, CandidateHistogram);
        if (Bits > BestBits || (Bits == BestBits && Candidate.size() >= Best.size())) {
          break;
        }
        Best.swap(Candidate);
        BestBits = Bits;
        Histogram = CandidateHistogram;
      }
      CheckItems(Data, BlockStart, BlockEnd, Best.data(), Best.size());
      WriteItems(Sink, Best.data(), Best.size());
      BlockStart = BlockEnd;
    }
  }

  Level Chosen;
  std::vector<uint8_t> Local;
  std::vector<LzItem> Items;
  std::vector<LzItem> Best;
  std::vector<LzItem> Candidate;
  MatchCache Cache;
  OptimalParser Optimal;
  CostModel Model;
  BlockHistogram Histogram;
  BlockHistogram CandidateHistogram;
};

unsigned WorkerCount(unsigned Requested, size_t Chunks) {
  unsigned Threads = Requested != 0 ? Requested : std::thread::hardware_concurrency();
  Threads = std::max(Threads, 1u);
  return static_cast<unsigned>(std::min<size_t>(Threads, Chunks));
}

void AppendChunk(BitSink& Sink, const ChunkBits& Chunk) {
  Sink.PutBytes(Chunk.Bytes.data(), Chunk.Bytes.size());
  Sink.Put(Chunk.Tail, Chunk.TailCount);
}

// All chunks in order into Sink: workers take the next chunk as they free
// up, and the calling thread appends finished chunks in order, so that
// finished chunks wait only until those before them are written.
void CompressChunks(const uint8_t* Data, size_t Size, const EncoderOptions& Options,
                    BitSink& Sink) {
  const size_t Chunks = (Size + CHUNK_BYTES - 1) / CHUNK_BYTES;
  const unsigned Workers = WorkerCount(Options.Threads, Chunks);
  auto ChunkEnd = [&](size_t Chunk) { return std::min(Size, (Chunk + 1) * CHUNK_BYTES); };
  auto GoOn = [&](size_t Chunk) {
    return !Options.Progress || Options.Progress(ChunkEnd(Chunk), Size);
  };
  auto CompressHere = [&] {
    ChunkCompressor Compressor(Options.CompressionLevel);
    ChunkBits Bits;
    for (size_t Chunk = 0; Chunk < Chunks; Chunk++) {
      Compressor.Compress(Data, Chunk * CHUNK_BYTES, ChunkEnd(Chunk), Bits);
      AppendChunk(Sink, Bits);
      if (Sink.Overflowed()) {
        throw OutputTooSmall();
      }
      if (!GoOn(Chunk)) {
        throw CompressionCancelled();
      }
    }
  };
  if (Workers <= 1) {
    CompressHere();
    return;
  }
  std::vector<ChunkBits> Results(Chunks);
  std::vector<bool> Done(Chunks, false);
  std::exception_ptr Failure;
  std::mutex Lock;
  std::condition_variable Finished;
  std::atomic<size_t> NextChunk{0};
  std::atomic<bool> Stop{false};
  auto Work = [&] {
    try {
      ChunkCompressor Compressor(Options.CompressionLevel);
      for (;;) {
        const size_t Chunk = NextChunk.fetch_add(1);
        if (Chunk >= Chunks || Stop.load()) {
          return;
        }
        Compressor.Compress(Data, Chunk * CHUNK_BYTES, ChunkEnd(Chunk), Results[Chunk]);
        const std::lock_guard<std::mutex> Guard(Lock);
        Done[Chunk] = true;
        Finished.notify_all();
      }
    } catch (...) {
      const std::lock_guard<std::mutex> Guard(Lock);
      if (!Failure) {
        Failure = std::current_exception();
      }
      Stop = true;
      Finished.notify_all();
    }
  };
  std::vector<std::thread> Threads;
  Threads.reserve(Workers);
  // A thread the system cannot start leaves the chunks to those that did
  // start, or to this thread when none did: the output is the same.
  try {
    for (unsigned Worker = 0; Worker < Workers; Worker++) {
      Threads.emplace_back(Work);
    }
  } catch (const std::system_error&) {
    if (Threads.empty()) {
      CompressHere();
      return;
    }
  }
  bool Cancelled = false;
  bool Full = false;
  for (size_t Chunk = 0; Chunk < Chunks && !Cancelled && !Full; Chunk++) {
    {
      std::unique_lock<std::mutex> Guard(Lock);
      Finished.wait(Guard, [&] { return Done[Chunk] || Failure; });
      if (Failure) {
        break;
      }
    }
    AppendChunk(Sink, Results[Chunk]);
    ChunkBits().Bytes.swap(Results[Chunk].Bytes);  // free it
    Full = Sink.Overflowed();
    Cancelled = !Full && !GoOn(Chunk);
  }
  Stop = true;
  for (std::thread& Thread : Threads) {
    Thread.join();
  }
  if (Failure) {
    std::rethrow_exception(Failure);
  }
  if (Full) {
    throw OutputTooSmall();
  }
  if (Cancelled) {
    throw CompressionCancelled();
  }
}

void PutLittleEndian(uint8_t* Out, uint32_t Value, int Bytes) {
  for (int Index = 0; Index < Bytes; Index++) {
    Out[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

uint32_t CheckedLength(size_t Size) {
  // DecodedSize and UncompressedLength are 32-bit fields.
  if (uint64_t{Size} > UINT32_MAX) {
    throw std::length_error("input larger than 4 GiB");
  }
  return static_cast<uint32_t>(Size);
}

// Writes the stream of Data into Sink, which holds Front bytes left for a
// section header and STREAM_HEADER_SIZE for the stream's own; returns the
// stream's size.
size_t WriteStream(const uint8_t* Data, size_t Size, const EncoderOptions& Options, BitSink& Sink,
                   size_t Front) {
  const uint32_t DecodedSize = CheckedLength(Size);
  if (Size > 0) {
    CompressChunks(Data, Size, Options, Sink);
  }
  // Filling bits of 0, then one terminating zero byte.
  Sink.Flush();
  Sink.Put(0, 8);
  Sink.WholeBytes();
  if (Sink.Overflowed()) {
    throw OutputTooSmall();
  }
  const size_t StreamSize = Sink.ByteCount() - Front;
  const uint64_t CompressedSize = StreamSize - STREAM_HEADER_SIZE;
  if (CompressedSize > UINT32_MAX) {
    throw std::length_error("compressed stream larger than 4 GiB");
  }
  uint8_t* Stream = Sink.Data() + Front;
  PutLittleEndian(Stream + COMPRESSED_SIZE_OFFSET, static_cast<uint32_t>(CompressedSize), 4);
  PutLittleEndian(Stream + DECODED_SIZE_OFFSET, DecodedSize, 4);
  return StreamSize;
}

// The stream of Data after Front bytes left for a section header, so that
// the header can be written in front of it where it was made.
std::vector<uint8_t> EncodeStream(const uint8_t* Data, size_t Size, const EncoderOptions& Options,
                                  size_t Front) {
  std::vector<uint8_t> Out(Front + STREAM_HEADER_SIZE, 0);
  Out.reserve(Front + Size / 2 + 64);
  BitSink Sink(Out);
  WriteStream(Data, Size, Options, Sink, Front);
  return Out;
}

// Runs Write over a sink into Out from Start on, and returns what it
// returns; when it throws, the bytes it stored in Out are cleared first, so
// that a failed call never leaves part of an output there.
template <typename WriteFunction>
size_t WriteIntoBuffer(uint8_t* Out, size_t Capacity, size_t Start, WriteFunction Write) {
  if (Start > Capacity) {
    throw OutputTooSmall();
  }
  BitSink Sink(Out, Capacity, Start);
  try {
    return Write(Sink);
  } catch (...) {
    if (Sink.StoredEnd() > 0) {
      std::memset(Out, 0, Sink.StoredEnd());
    }
    throw;
  }
}

uint32_t SectionHeaderBytes(size_t StreamSize, bool AlwaysExtended) {
  const uint32_t HeaderBytes = TovanFraming::CompressionHeaderLength(StreamSize, AlwaysExtended);
  // ExtendedSize is a 32-bit field.
  if (HeaderBytes == 0) {
    throw std::length_error("section larger than 4 GiB");
  }
  return HeaderBytes;
}

}  // namespace

std::vector<uint8_t> CompressStream(const uint8_t* Data, size_t Size,
                                    const EncoderOptions& Options) {
  return EncodeStream(Data, Size, Options, 0);
}

size_t CompressStreamInto(const uint8_t* Data, size_t Size, const EncoderOptions& Options,
                          uint8_t* Out, size_t Capacity) {
  return WriteIntoBuffer(Out, Capacity, STREAM_HEADER_SIZE,
                         [&](BitSink& Sink) { return WriteStream(Data, Size, Options, Sink, 0); });
}

std::vector<uint8_t> MakeCompressedSection(const uint8_t* Data, size_t Size,
                                           const EncoderOptions& Options, SectionForm Form) {
  const bool AlwaysExtended = Form == SectionForm::Extended;
  // The header's form follows from the stream's size, known only at the
  // end: room is left for the form that input of this size most likely
  // needs (a stream is never much larger than its input), and moved only
  // when the stream chose the other.
  const uint32_t Reserved =
      TovanFraming::CompressionHeaderLength(uint64_t{Size} + Size / 4, AlwaysExtended) ==
              sizeof(EFI_COMPRESSION_SECTION)
          ? sizeof(EFI_COMPRESSION_SECTION)
          : sizeof(EFI_COMPRESSION_SECTION2);
  std::vector<uint8_t> Section = EncodeStream(Data, Size, Options, Reserved);
  const size_t StreamSize = Section.size() - Reserved;
  const uint32_t HeaderBytes = SectionHeaderBytes(StreamSize, AlwaysExtended);
  if (HeaderBytes < Reserved) {
    Section.erase(Section.begin(), Section.begin() + (Reserved - HeaderBytes));
  } else if (HeaderBytes > Reserved) {
    Section.insert(Section.begin(), HeaderBytes - Reserved, 0);
  }
  TovanFraming::WriteCompressionHeader(Section.data(), HeaderBytes,
                                       static_cast<uint32_t>(StreamSize), CheckedLength(Size),
                                       EFI_STANDARD_COMPRESSION);
  return Section;
}

size_t MakeCompressedSectionInto(const uint8_t* Data, size_t Size, const EncoderOptions& Options,
                                 SectionForm Form, uint8_t* Out, size_t Capacity) {
  const bool AlwaysExtended = Form == SectionForm::Extended;
  // Room for the smaller header form that may serve: the stream moves only
  // when it needs the larger one, and then up, so a buffer of the section's
  // exact size holds every step.
  const size_t Reserved =
      AlwaysExtended ? sizeof(EFI_COMPRESSION_SECTION2) : sizeof(EFI_COMPRESSION_SECTION);
  return WriteIntoBuffer(Out, Capacity, Reserved + STREAM_HEADER_SIZE, [&](BitSink& Sink) {
    const size_t StreamSize = WriteStream(Data, Size, Options, Sink, Reserved);
    const uint32_t HeaderBytes = SectionHeaderBytes(StreamSize, AlwaysExtended);
    if (HeaderBytes > Reserved) {
      if (HeaderBytes + StreamSize > Capacity) {
        throw OutputTooSmall();
      }
      std::memmove(Out + HeaderBytes, Out + Reserved, StreamSize);
    }
    TovanFraming::WriteCompressionHeader(Out, HeaderBytes, static_cast<uint32_t>(StreamSize),
                                         CheckedLength(Size), EFI_STANDARD_COMPRESSION);
    return HeaderBytes + StreamSize;
  });
}

std::vector<uint8_t> MakeStoredSection(const uint8_t* Data, size_t Size, SectionForm Form) {
  const uint32_t HeaderBytes = SectionHeaderBytes(Size, Form == SectionForm::Extended);
  std::vector<uint8_t> Section(HeaderBytes + Size);
  MakeStoredSectionInto(Data, Size, Form, Section.data(), Section.size());
  return Section;
}

size_t MakeStoredSectionInto(const uint8_t* Data, size_t Size, SectionForm Form, uint8_t* Out,
                             size_t Capacity) {
  const uint32_t HeaderBytes = SectionHeaderBytes(Size, Form == SectionForm::Extended);
  const uint32_t Length = CheckedLength(Size);
  // Judged whole before anything is written.
  if (Size > Capacity || HeaderBytes > Capacity - Size) {
    throw OutputTooSmall();
  }
  TovanFraming::WriteCompressionHeader(Out, HeaderBytes, static_cast<uint32_t>(Size), Length,
                                       EFI_NOT_COMPRESSED);
  if (Size > 0) {
    std::memcpy(Out + HeaderBytes, Data, Size);
  }
  return HeaderBytes + Size;
}

}  // namespace TovanEncoder
