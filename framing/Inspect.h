// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading back a stream the way the decoder reads it, for `tovan info`, the
// library's refusal explanations, the benchmarks and the fuzz targets: each
// block's symbol count and the form of its three code sets, and why the
// decoder refuses a stream. Works on any bytes: whatever it
// cannot follow ends the walk with a note, never a crash.
#ifndef TOVAN_FRAMING_INSPECT_H_
#define TOVAN_FRAMING_INSPECT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TovanFraming {

enum class SetVerdict {
  Usable,    // a complete code, or a single-symbol set naming a symbol
  NoCodes,   // lengths that give no code: the decoder reads leftovers of earlier tables
  NoSymbol,  // single-symbol value that names no symbol of the set
  Unusable,  // lengths that neither fill the code space nor are absent: the decoder refuses
  Unread,    // not reached
};

struct SetInfo {
  bool Single = false;       // single-symbol form
  unsigned Value = 0;        // its symbol
  unsigned CountField = 0;   // the count field (positions that the lengths fill)
  unsigned Codes = 0;        // symbols given a code
  unsigned LongestCode = 0;  // bits
  SetVerdict Verdict = SetVerdict::Unread;
};

struct BlockInfo {
  uint64_t BitOffset = 0;    // where the block header starts in the bitstream
  uint32_t SymbolCount = 0;  // 1 to 65536
  SetInfo Extra;
  SetInfo Char;
  SetInfo Position;
  uint64_t HeaderBits = 0;
  uint64_t SymbolsDecoded = 0;
  uint64_t Literals = 0;
  uint64_t Matches = 0;
  uint32_t LargestPosition = 0;
  uint64_t OutputStart = 0;
  uint64_t OutputEnd = 0;
};

enum class StreamEnding {
  TooShort,          // fewer than 8 bytes
  NothingToDecode,   // DecodedSize 0
  Complete,          // DecodedSize bytes decoded
  UnusableSet,       // the decoder refuses a block's set
  UnusableAfterEnd,  // output complete, but the header read after it has an unusable set
  MatchBeforeStart,  // a match reaches before the first output byte: the decoder refuses
  NotFollowed,       // leftover tables or a symbol-less value: the walk stops there
  PastEnd,           // runs far past the bitstream's end on zero bits
};

struct StreamInfo {
  uint32_t CompressedSize = 0;
  uint32_t DecodedSize = 0;
  size_t BytesPresent = 0;        // bitstream bytes present after the header
  std::vector<BlockInfo> Blocks;  // the first of them, as many as asked for
  uint64_t BlockCount = 0;
  BlockInfo LastBlock;               // the block the walk ended in (block BlockCount - 1)
  bool ReadsHeaderAfterEnd = false;  // a literal completed the output with its block used up
  StreamEnding Ending = StreamEnding::TooShort;
  uint64_t OutputDecoded = 0;
  uint64_t BitsConsumed = 0;  // by the blocks, not counting a header read after the end
};

constexpr size_t MAX_LISTED_BLOCKS = 100000;

// Walks the stream (8-byte header, bitstream) as the decoder would, keeping
// the first ListedBlocks blocks in Blocks; 0 keeps none, which is all that
// RefusalReason needs.
StreamInfo InspectStream(const uint8_t* Stream, size_t Size,
                         size_t ListedBlocks = MAX_LISTED_BLOCKS);

const char* DescribeEnding(StreamEnding Ending);
std::string DescribeSet(const SetInfo& Set);

// Why the decoder refuses an inspected stream: which block, which set and
// what is wrong with it, or the output byte at which a match reaches before
// the start. Empty for a stream the decoder does not refuse for such a reason.
std::string RefusalReason(const StreamInfo& Info);

// Why the decoder refuses the stream at Stream (Size bytes present): the
// walk's RefusalReason, or how the walk ended when it gives none.
std::string StreamRefusalReason(const uint8_t* Stream, size_t Size);

}  // namespace TovanFraming

#endif  // TOVAN_FRAMING_INSPECT_H_
