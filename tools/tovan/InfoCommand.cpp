// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/tovan/InfoCommand.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/tovan/Codec.h"
#include "tools/tovan/CommandLine.h"
#include "tools/tovan/Status.h"
#include "framing/Crc32Section.h"
#include "framing/Framing.h"
#include "framing/Inspect.h"
#include "hostutil/Text.h"
#include "tools/common/ExitCodes.h"
#include "tools/ffs/Ffs.h"
#include "tools/ffs/FvReader.h"

namespace TovanTool {
namespace {

using ToolCommon::EXIT_DONE;
using ToolCommon::EXIT_REFUSED;
using ToolCommon::EXIT_WARNING;

// The largest output info decodes to show what it holds.
constexpr uint64_t INFO_DECODE_LIMIT = uint64_t{16} << 20;
using TovanFraming::BlockInfo;
using TovanFraming::SetInfo;
using TovanFraming::SetVerdict;
using TovanFraming::StreamEnding;
using TovanFraming::StreamInfo;
using TovanUtil::Hex;
using namespace TovanFraming;

const char* CompressionTypeName(uint8_t Type) {
  switch (Type) {
    case EFI_NOT_COMPRESSED:
      return "EFI_NOT_COMPRESSED";
    case EFI_STANDARD_COMPRESSION:
      return "EFI_STANDARD_COMPRESSION";
    default:
      return "unknown";
  }
}

// A Whole of 0 gives "-" instead of a division by zero. 50 of 200 gives "25.00%"; the result
// exceeds 100% when Part is the larger.
std::string Ratio(uint64_t Part, uint64_t Whole) {
  if (Whole == 0) {
    return "-";
  }
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%.2f%%",
                100.0 * static_cast<double>(Part) / static_cast<double>(Whole));
  return Text;
}

void PrintBlock(size_t Index, const BlockInfo& Block, std::ostream& Out) {
  Out << "block " << Index << " at bit " << Block.BitOffset << ": " << Block.SymbolCount
      << " symbols, header " << Block.HeaderBits << " bits\n"
      << "  Extra:    " << TovanFraming::DescribeSet(Block.Extra) << "\n"
      << "  Char&Len: " << TovanFraming::DescribeSet(Block.Char) << "\n"
      << "  Position: " << TovanFraming::DescribeSet(Block.Position) << "\n";
  // A block whose symbols were not decoded shows only its header and its three sets.
  if (Block.SymbolsDecoded > 0) {
    Out << "  decoded:  " << Block.SymbolsDecoded << " symbols (" << Block.Literals << " literals, "
        << Block.Matches << " matches";
    // Without a match there is no position to report.
    if (Block.Matches > 0) {
      Out << ", largest position " << Block.LargestPosition;
    }
    Out << "), output bytes " << Block.OutputStart << " to " << Block.OutputEnd << "\n";
  }
}

// How many sets of one kind have each form.
struct FormCounts {
  uint64_t Single = 0;
  uint64_t Coded = 0;
  uint64_t Leftover = 0;  // no codes: the decoder reads earlier tables
  void Add(const SetInfo& Set) {
    // Unread sets are counted nowhere, so the three counts can add up to less than the number of
    // blocks.
    if (Set.Verdict == SetVerdict::Unread) {
      return;
    }
    // Single is tested before the verdict, so a single-symbol set is counted here whatever else
    // its verdict says.
    if (Set.Single) {
      Single++;
    } else if (Set.Verdict == SetVerdict::NoCodes) {
      Leftover++;
    } else {
      Coded++;
    }
  }
};

// Name brings its own colon and padding, which keeps the numbers of the three calls in one column.
void PrintForms(const char* Name, const FormCounts& Counts, std::ostream& Out) {
  Out << "  " << Name << Counts.Coded << " coded, " << Counts.Single << " single symbol";
  if (Counts.Leftover > 0) {
    Out << ", " << Counts.Leftover << " with no codes";
  }
  Out << "\n";
}

void PrintSummary(const StreamInfo& Info, std::ostream& Out) {
  Out << "  blocks:             " << Info.BlockCount;
  // BlockCount can exceed the blocks described in Info.Blocks; the figures then cover only those,
  // and the line says so.
  if (Info.BlockCount > Info.Blocks.size()) {
    Out << " (the figures below cover the first " << Info.Blocks.size() << ")";
  }
  Out << "\n";
  // The minimum, median and maximum below need at least one element.
  if (Info.Blocks.empty()) {
    return;
  }
  std::vector<uint32_t> Symbols;
  FormCounts Extra, Char, Position;
  for (const BlockInfo& Block : Info.Blocks) {
    Symbols.push_back(Block.SymbolCount);
    Extra.Add(Block.Extra);
    Char.Add(Block.Char);
    Position.Add(Block.Position);
  }
  // Sorting puts the minimum first and the maximum last. With an even count the median is the
  // upper of the middle two: 10, 20, 30, 40 gives index 2, which is 30.
  std::sort(Symbols.begin(), Symbols.end());
  Out << "  symbols per block:  min " << Symbols.front() << ", median "
      << Symbols[Symbols.size() / 2] << ", max " << Symbols.back() << "\n";
  PrintForms("Extra sets:         ", Extra, Out);
  PrintForms("Char&Len sets:      ", Char, Out);
  PrintForms("Position sets:      ", Position, Out);
}

// Prints the stream's description; returns true when the decoder accepts it.
bool PrintStream(const uint8_t* Stream, size_t Size, size_t InputSize, const InfoSettings& Settings,
                 std::ostream& Out) {
  // Size bounds the stream itself, while InputSize serves only the ratio: for a section it is the
  // whole section, header included, so the ratio shows what the data really costs.
  const StreamInfo Info = TovanFraming::InspectStream(Stream, Size);
  Out << "stream:\n"
      << "  CompressedSize:     " << Info.CompressedSize << "\n"
      << "  DecodedSize:        " << Info.DecodedSize << "\n"
      << "  ratio:              " << Ratio(InputSize, Info.DecodedSize) << " (" << InputSize
      << " bytes for " << Info.DecodedSize << ")\n";
  if (Settings.Blocks) {
    for (size_t Index = 0; Index < Info.Blocks.size(); Index++) {
      PrintBlock(Index, Info.Blocks[Index], Out);
    }
    // The blocks beyond the described ones are only counted: with a BlockCount of 10 and 4
    // described, 6 are reported as not listed.
    if (Info.BlockCount > Info.Blocks.size()) {
      Out << "(" << (Info.BlockCount - Info.Blocks.size()) << " more blocks not listed)\n";
    }
  } else {
    PrintSummary(Info, Out);
  }
  if (Info.ReadsHeaderAfterEnd) {
    Out << "note: a literal completes the output with its block used up, so the decoder reads one "
           "more block header\n";
  }
  Out << "end: " << TovanFraming::DescribeEnding(Info.Ending);
  // With nothing to decode, the figures for bytes and bits would say nothing, so they are left
  // out.
  if (Info.Ending != StreamEnding::NothingToDecode) {
    // The total counts only bits that are really there: a CompressedSize of 100 with 80 bytes
    // present gives 640. Widening to 64 bits before the multiplication keeps a large size from
    // overflowing.
    Out << "; " << Info.OutputDecoded << " bytes decoded, " << Info.BitsConsumed << " of "
        << uint64_t{std::min<uint64_t>(Info.CompressedSize, Info.BytesPresent)} * 8
        << " bitstream bits read";
  }
  Out << "\n";
  // The reason doubles as the verdict: an empty one means that the decoder accepts the stream. It
  // comes last, so a refused stream is still described in full.
  const std::string Reason = TovanFraming::RefusalReason(Info);
  if (!Reason.empty()) {
    Out << "refused: " << Reason << "\n";
    return false;
  }
  return true;
}

// What the decoded contents are, when they are a CRC32 section; false for a
// CRC32 that does not match.
bool PrintContents(const uint8_t* Data, size_t Size, std::ostream& Out) {
  const Crc32Contents Contents = ReadCrc32Section(Data, Size);
  // Contents that are not a CRC32 section are ordinary data: nothing is printed and they count as
  // good.
  if (!Contents.Present) {
    return true;
  }
  // Tested before the sizes and the CRC32 are printed, so that no figures are shown for a
  // malformed section.
  if (!Contents.Malformed.empty()) {
    Out << "contents: a CRC32 GUID-defined section, malformed\n"
        << "refused: " << Contents.Malformed << "\n";
    return false;
  }
  Out << "contents: a CRC32 GUID-defined section: " << Contents.DataSize << " data bytes, CRC32 "
      << Hex(Contents.Recorded, 8) << "\n";
  // The recorded CRC32 has been printed by now, so a mismatch is reported below the value it
  // concerns.
  if (!Contents.Matches) {
    Out << "refused: " << Crc32Refusal(Contents) << "\n";
    return false;
  }
  return true;
}

void PrintHint(const std::string& Hint, std::ostream& Out) {
  if (!Hint.empty()) {
    Out << "hint: " << Hint << "\n";
  }
}

int PrintRawStream(const std::vector<uint8_t>& Input, const InfoSettings& Settings,
                   std::ostream& Out) {
  // The framing is checked before PrintStream inspects anything; an input refused here gets no
  // description, only the reason and perhaps a hint that it is a section given with --raw.
  const StreamFraming Framing = CheckStreamFraming(Input.data(), Input.size());
  if (!Framing.Unreadable.empty()) {
    Out << "refused before the decoder sees it: " << Framing.Unreadable << "\n";
    PrintHint(SectionHint(Input.data(), Input.size()), Out);
    return EXIT_REFUSED;
  }
  const bool Accepted = PrintStream(Input.data(), Input.size(), Input.size(), Settings, Out);
  // Trailing bytes are only noted and don't change the exit code, unlike garbage after a section,
  // which PrintInfo answers with EXIT_WARNING.
  if (Framing.TrailingBytes > 0) {
    Out << "note: " << Framing.TrailingBytes << " bytes after the bitstream are not read\n";
  }
  // For a bare stream a refusal is EFI_INVALID_PARAMETER; PrintSection names EFI_NOT_FOUND for the
  // same stream inside a section.
  if (!Accepted) {
    Out << "the decoder answers " << DescribeStatus(EFI_INVALID_PARAMETER) << "\n";
  }
  return Accepted ? EXIT_DONE : EXIT_REFUSED;
}

void PrintFirmwareFile(const Ffs::FileInfo& File, size_t Base, std::ostream& Out) {
  char Line[160];
  // Base is where the bytes that File.Offset counts from start in the input. snprintf cuts a line
  // that would not fit in Line, so a long name can't overrun it.
  std::snprintf(Line, sizeof Line, "  0x%06zx %8zu  %-22s %s", Base + File.Offset, File.Size,
                Ffs::FileTypeName(File.Type), Ffs::GuidText(File.Guid.data()).c_str());
  Out << Line << "\n";
  for (const Ffs::SectionInfo& Section : File.Sections) {
    // Section offsets count from the start of their file, so the two are added: a file at 0x48
    // with a section at 0x18 shows 0x000060, an offset in the input.
    std::snprintf(Line, sizeof Line, "  0x%06zx %8zu    section %s (%s)",
                  Base + File.Offset + Section.Offset, Section.Size, Hex(Section.Type, 2).c_str(),
                  Ffs::SectionTypeName(Section.Type));
    Out << Line << "\n";
  }
}

// Looks through the sections listed for the file itself; a file without any gives false.
bool HoldsCompressionSection(const Ffs::FileInfo& File) {
  return std::any_of(
      File.Sections.begin(), File.Sections.end(),
      [](const Ffs::SectionInfo& Section) { return Section.Type == EFI_SECTION_COMPRESSION; });
}

// A firmware volume or FFS file: what it holds, and where its compression
// sections are. A well-formed one is a good answer (EXIT_DONE), so that
// scripts can run info on any piece of a flash image; damage is EXIT_REFUSED.
int PrintFirmware(const std::vector<uint8_t>& Input, std::ostream& Out) {
  std::string Error;
  bool Compressed = false;
  bool Damaged = false;
  // PrintInfo calls this only for a volume or an FFS file, so what is not a volume is read as a
  // file.
  if (Ffs::LooksLikeVolume(Input)) {
    Ffs::VolumeInfo Volume;
    if (!Ffs::ReadVolume(Input, Volume, Error)) {
      Out << "firmware volume: refused: " << Error << "\n";
      return EXIT_REFUSED;
    }
    Out << "firmware volume: " << Volume.Length << " bytes (" << Volume.Blocks << " blocks of "
        << Volume.BlockSize << "), FFS2, erase polarity "
        << ((Volume.Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 1 : 0) << ", header "
        << Volume.HeaderLength << " bytes, checksums good\n"
        << "  offset       size  type                   name\n";
    for (const Ffs::FileInfo& File : Volume.Files) {
      PrintFirmwareFile(File, 0, Out);
      // Once one is found the search is skipped for later files, but each file is still printed.
      Compressed = Compressed || HoldsCompressionSection(File);
    }
    Out << "  free space: " << Volume.FreeBytes << " bytes\n";
  } else {
    Ffs::FileInfo File;
    if (!Ffs::ReadFile(Input, File, Error)) {
      Out << "FFS file: refused: " << Error << "\n";
      return EXIT_REFUSED;
    }
    Out << "FFS file: " << Ffs::FileTypeName(File.Type) << ", attributes "
        << Hex(File.Attributes, 2) << ", data checksum "
        << (File.DataChecksumGood ? "good" : "wrong") << "\n"
        << "  offset       size  type                   name\n";
    PrintFirmwareFile(File, 0, Out);
    Compressed = HoldsCompressionSection(File);
    // A wrong data checksum doesn't make ReadFile fail, so the file is listed first and refused
    // afterwards. Failures of ReadFile and ReadVolume have returned above, with no listing.
    Damaged = !File.DataChecksumGood;
    if (Damaged) {
      Out << "refused: the data checksum is wrong\n";
    }
  }
  if (Compressed) {
    Out << "tovan decodes the compression sections inside (type 0x01 above), each on its own\n";
  } else {
    Out << "no compression section inside\n";
  }
  // Damaged can be set only for a single file; a volume that gets this far was read without error.
  return Damaged ? EXIT_REFUSED : EXIT_DONE;
}

// Prints one section, the one at Offset of the input, whose bytes run from
// Bytes to the input's end; SectionEnd is then where it ends (from Bytes).
// Returns EXIT_DONE when the module would decode it.
int PrintSection(const uint8_t* Bytes, size_t Size, size_t Offset, const InfoSettings& Settings,
                 std::ostream& Out, size_t& SectionEnd) {
  // The checks run first, but their verdict is printed only after the header fields, so that a
  // refused section still shows the values that led to it.
  const SectionFraming Framing = CheckSectionFraming(Bytes, Size);
  const SectionHeaderInfo& Header = Framing.Header;
  const std::string Kind = Offset == 0 ? "section" : "section at offset " + std::to_string(Offset);
  // Each field is shown only when the input is long enough to hold it: first the common header,
  // then ExtendedSize, and the compression fields once the header is complete. A truncated section
  // thus prints as much as it has.
  if (Size >= sizeof(EFI_COMMON_SECTION_HEADER)) {
    Out << Kind << ": "
        << (Header.Extended ? "extended form (13-byte header)" : "normal form (9-byte header)")
        << "\n"
        << "  Size:               " << Hex(Header.Size, 6) << "\n";
    if (Header.Extended && Size >= sizeof(EFI_COMMON_SECTION_HEADER2)) {
      Out << "  ExtendedSize:       " << Header.SectionLength << "\n";
    }
    Out << "  Type:               " << Hex(Header.Type, 2)
        << (Header.Type == EFI_SECTION_COMPRESSION ? " EFI_SECTION_COMPRESSION"
                                                   : " not a compression section")
        << "\n";
  }
  if (Header.Complete) {
    Out << "  UncompressedLength: " << Header.UncompressedLength << "\n"
        << "  CompressionType:    " << Hex(Header.CompressionType, 2) << " "
        << CompressionTypeName(Header.CompressionType) << "\n";
  }
  // Two kinds of refusal are kept apart: here the bytes never reach the module, while below it is
  // the module's own header tests that answer, with a status.
  if (!Framing.Unreadable.empty()) {
    Out << "refused before the module sees it: " << Framing.Unreadable << "\n";
    PrintHint(BareStreamHint(Bytes, Size), Out);
    return EXIT_REFUSED;
  }
  if (EFI_ERROR(Framing.Verdict.Status)) {
    Out << "refused: " << DescribeStatus(Framing.Verdict.Status) << ": " << Framing.Verdict.Reason
        << "\n";
    PrintHint(BareStreamHint(Bytes, Size), Out);
    return EXIT_REFUSED;
  }
  // Set only once the header has passed the tests, so the early returns leave it as it was;
  // PrintInfo uses it only after EXIT_DONE.
  SectionEnd = Header.SectionLength;
  // HeaderLength is 9 or 13 by the form of the header: a SectionLength of 1009 in the normal form
  // leaves 1000 bytes of payload.
  const uint32_t PayloadSize = Header.SectionLength - Header.HeaderLength;
  Out << "  payload:            " << PayloadSize << " bytes\n";
  // Stored contents need no decoder, so they are checked for a CRC32 section straight away,
  // whatever their size. Only UncompressedLength bytes count as contents, even when the payload is
  // longer.
  if (Header.CompressionType == EFI_NOT_COMPRESSED) {
    Out << "stored: the contents are the first " << Header.UncompressedLength << " payload bytes\n";
    return PrintContents(Bytes + Header.HeaderLength, Header.UncompressedLength, Out)
               ? EXIT_DONE
               : EXIT_REFUSED;
  }
  // The difference is only noted: the exit code still depends on the stream and its contents.
  if (Framing.DecodedSize != Header.UncompressedLength) {
    Out << "note: UncompressedLength differs from the stream's DecodedSize; the module produces "
           "DecodedSize bytes\n";
  }
  const bool Accepted =
      PrintStream(Bytes + Header.HeaderLength, PayloadSize, Header.SectionLength, Settings, Out);
  if (!Accepted) {
    Out << "the module answers " << DescribeStatus(EFI_NOT_FOUND) << "\n";
    return EXIT_REFUSED;
  }
  // The contents are known only once decoded. A CRC32 section inside is
  // worth a decode, but not one of any size: info stays quick on a small
  // input that declares a large output, and decompress -t checks those. The
  // stream is decoded on its own, which gives the contents as they are.
  if (Framing.DeclaredOutput > INFO_DECODE_LIMIT) {
    Out << "contents: not decoded (more than " << (INFO_DECODE_LIMIT >> 20)
        << " MiB); tovan -t checks a CRC32 section in them\n";
    return EXIT_DONE;
  }
  const DecodeOutcome Decoded =
      DecodeStream(Bytes + Header.HeaderLength, PayloadSize, INFO_DECODE_LIMIT);
  // PrintStream has already judged the stream, so this decode serves only the look at the
  // contents, which are read only after TOVAN_OK.
  if (Decoded.Result == TOVAN_OK && !PrintContents(Decoded.Output.Data, Decoded.Output.Size, Out)) {
    return EXIT_REFUSED;
  }
  return EXIT_DONE;
}

}  // namespace

// Chooses how to read the input and returns the exit code. Raw is tested first, so a bare stream
// is never taken for firmware by its bytes; next come volumes and FFS files, and anything else is
// read as sections.
int PrintInfo(const std::vector<uint8_t>& Input, const InfoSettings& Settings, std::ostream& Out) {
  if (Settings.Raw) {
    return PrintRawStream(Input, Settings, Out);
  }
  if (Ffs::LooksLikeVolume(Input) || Ffs::LooksLikeFfsFile(Input)) {
    return PrintFirmware(Input, Out);
  }
  // Sections back to back, as decompress decodes them: each in turn.
  size_t Offset = 0;
  for (;;) {
    size_t SectionEnd = 0;
    const int Code = PrintSection(Input.data() + Offset, Input.size() - Offset, Offset, Settings,
                                  Out, SectionEnd);
    // The first refused section ends the listing: its end can't be relied on, so no later section
    // is looked for.
    if (Code != EXIT_DONE) {
      return Code;
    }
    // SectionEnd and After.Next both count from the start of this section, not of the input.
    const AfterSection After =
        WhatFollows(Input.data() + Offset, Input.size() - Offset, SectionEnd);
    if (After.PaddingBytes > 0) {
      Out << "  padding:            " << After.PaddingBytes
          << (After.PaddingBytes == 1 ? " byte\n" : " bytes\n");
    }
    switch (After.What) {
      case Following::Nothing:
        return EXIT_DONE;
      case Following::AnotherSection:
        // Next is relative, so it is added: an Offset of 1012 and a Next of 500 put the next
        // section at 1512.
        Offset += After.Next;
        continue;
      case Following::Garbage:
        // This leaves only the switch and goes on to the warning, whereas the continue above acts
        // on the loop.
        break;
    }
    // With 2000 bytes of input, an Offset of 1000 and a Next of 900, 100 bytes of garbage are
    // reported. The sections before them were good, hence a warning and not a refusal.
    Out << "warning: " << TrailingGarbageReason(Input.size() - Offset - After.Next) << "\n";
    return EXIT_WARNING;
  }
}

}  // namespace TovanTool
