#include "InfoCommand.h"

#include <algorithm>
#include <cstdio>

#include "encoder/Inspect.h"
#include "hostutil/Text.h"

namespace TovanTool {
namespace {

using TovanEncoder::BlockInfo;
using TovanEncoder::SectionHeaderInfo;
using TovanEncoder::StreamEnding;
using TovanEncoder::StreamInfo;
using TovanUtil::Hex;

const char* SectionTypeName(uint8_t Type) {
  return Type == 0x01 ? "EFI_SECTION_COMPRESSION" : "not a compression section";
}

const char* CompressionTypeName(uint8_t Type) {
  switch (Type) {
    case 0x00:
      return "EFI_NOT_COMPRESSED";
    case 0x01:
      return "EFI_STANDARD_COMPRESSION";
    default:
      return "unknown";
  }
}

// Prints the stream description; returns true when the decoder would
// accept the stream.
bool PrintStream(const uint8_t* Stream, size_t Size, std::ostream& Out) {
  const StreamInfo Info = TovanEncoder::InspectStream(Stream, Size);
  if (Info.Ending == StreamEnding::TooShort) {
    Out << "stream: " << Size << " bytes, too short for the 8-byte stream header\n";
    return false;
  }
  Out << "stream:\n"
      << "  CompressedSize:     " << Info.CompressedSize << "\n"
      << "  DecodedSize:        " << Info.DecodedSize << "\n";
  bool Accepted = true;
  if (Info.CompressedSize > Info.BytesPresent) {
    Out << "  note: CompressedSize claims more than the " << Info.BytesPresent
        << " bitstream bytes present; the module refuses this stream\n";
    Accepted = false;
  }
  for (size_t Index = 0; Index < Info.Blocks.size(); Index++) {
    const BlockInfo& Block = Info.Blocks[Index];
    Out << "block " << Index << " at bit " << Block.BitOffset << ": " << Block.SymbolCount
        << " symbols, header " << Block.HeaderBits << " bits\n"
        << "  Extra:    " << TovanEncoder::DescribeSet(Block.Extra) << "\n"
        << "  Char&Len: " << TovanEncoder::DescribeSet(Block.Char) << "\n"
        << "  Position: " << TovanEncoder::DescribeSet(Block.Position) << "\n";
    if (Block.SymbolsDecoded > 0) {
      Out << "  decoded:  " << Block.SymbolsDecoded << " symbols (" << Block.Literals
          << " literals, " << Block.Matches << " matches";
      if (Block.Matches > 0) {
        Out << ", largest position " << Block.LargestPosition;
      }
      Out << "), output bytes " << Block.OutputStart << " to " << Block.OutputEnd << "\n";
    }
  }
  if (Info.BlockCount > Info.Blocks.size()) {
    Out << "(" << (Info.BlockCount - Info.Blocks.size()) << " more blocks not listed)\n";
  }
  if (Info.ReadsHeaderAfterEnd) {
    Out << "note: a literal completes the output with its block used up, so the decoder reads one "
           "more block header\n";
  }
  Out << "end: " << TovanEncoder::DescribeEnding(Info.Ending);
  if (Info.Ending != StreamEnding::NothingToDecode) {
    Out << "; " << Info.OutputDecoded << " bytes decoded, " << Info.BitsConsumed << " of "
        << uint64_t{std::min<uint64_t>(Info.CompressedSize, Info.BytesPresent)} * 8
        << " bitstream bits read";
  }
  Out << "\n";
  switch (Info.Ending) {
    case StreamEnding::UnusableSet:
    case StreamEnding::UnusableAfterEnd:
    case StreamEnding::MatchBeforeStart:
      Accepted = false;
      break;
    default:
      break;
  }
  return Accepted;
}

}  // namespace

std::string SectionFramingProblem(const std::vector<uint8_t>& Section) {
  const SectionHeaderInfo Header = TovanEncoder::ReadSectionHeader(Section.data(), Section.size());
  if (!Header.Complete) {
    return std::to_string(Section.size()) + " bytes, too short for a section header";
  }
  if (Header.SectionLength > Section.size()) {
    return "the section declares " + std::to_string(Header.SectionLength) +
           " bytes but the file holds " + std::to_string(Section.size());
  }
  if (Header.SectionLength < Header.HeaderLength) {
    return "the section declares " + std::to_string(Header.SectionLength) +
           " bytes, less than its " + std::to_string(Header.HeaderLength) + "-byte header";
  }
  return "";
}

std::string StreamFramingProblem(const std::vector<uint8_t>& Stream) {
  if (Stream.size() < 8) {
    return std::to_string(Stream.size()) + " bytes, too short for the 8-byte stream header";
  }
  const uint32_t CompressedSize = uint32_t{Stream[0]} | uint32_t{Stream[1]} << 8 |
                                  uint32_t{Stream[2]} << 16 | uint32_t{Stream[3]} << 24;
  if (CompressedSize > Stream.size() - 8) {
    return "the stream declares " + std::to_string(CompressedSize) +
           " bitstream bytes but the file holds " + std::to_string(Stream.size() - 8);
  }
  return "";
}

int PrintInfo(const std::vector<uint8_t>& Input, bool Raw, std::ostream& Out) {
  if (Raw) {
    return PrintStream(Input.data(), Input.size(), Out) ? 0 : 1;
  }
  const SectionHeaderInfo Header = TovanEncoder::ReadSectionHeader(Input.data(), Input.size());
  if (!Header.Complete) {
    Out << "section: " << Input.size() << " bytes, too short for a section header\n";
    return 1;
  }
  Out << "section: "
      << (Header.Extended ? "extended form (13-byte header)" : "normal form (9-byte header)")
      << "\n"
      << "  Size:               " << Hex(Header.Size, 6) << "\n";
  if (Header.Extended) {
    Out << "  ExtendedSize:       " << Header.SectionLength << "\n";
  } else {
    Out << "  (section length)    " << Header.SectionLength << "\n";
  }
  Out << "  Type:               " << Hex(Header.Type, 2) << " " << SectionTypeName(Header.Type)
      << "\n"
      << "  UncompressedLength: " << Header.UncompressedLength << "\n"
      << "  CompressionType:    " << Hex(Header.CompressionType, 2) << " "
      << CompressionTypeName(Header.CompressionType) << "\n";
  const std::string Problem = SectionFramingProblem(Input);
  if (!Problem.empty()) {
    Out << "refused: " << Problem << "\n";
    return 1;
  }
  const size_t PayloadSize = Header.SectionLength - Header.HeaderLength;
  Out << "  payload:            " << PayloadSize << " bytes";
  if (Input.size() > Header.SectionLength) {
    Out << " (" << (Input.size() - Header.SectionLength) << " bytes after the section ignored)";
  }
  Out << "\n";
  if (Header.Type != 0x01) {
    Out << "refused: the module serves only compression sections (EFI_INVALID_PARAMETER)\n";
    return 1;
  }
  const uint8_t* Payload = Input.data() + Header.HeaderLength;
  switch (Header.CompressionType) {
    case 0x00:
      if (Header.UncompressedLength > PayloadSize) {
        Out << "refused: UncompressedLength is beyond the payload (EFI_NOT_FOUND)\n";
        return 1;
      }
      Out << "stored: the contents are the first " << Header.UncompressedLength
          << " payload bytes\n";
      return 0;
    case 0x01:
      return PrintStream(Payload, PayloadSize, Out) ? 0 : 1;
    default:
      Out << "refused: unknown compression type (EFI_NOT_FOUND)\n";
      return 1;
  }
}

}  // namespace TovanTool
