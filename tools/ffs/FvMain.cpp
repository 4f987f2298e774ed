// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan-fv: builds the pieces of a platform flash from the command line:
// sections, FFS files around them, firmware volumes from FFS files (images
// pinned at their linked addresses), the digest record of a volume's files,
// and a flash image of blobs at offsets.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hostutil/Files.h"
#include "tools/common/Arguments.h"
#include "tools/common/ExitCodes.h"
#include "tools/common/GuardedMain.h"
#include "tools/common/OutputFile.h"
#include "tools/ffs/Ffs.h"
#include "tools/ffs/FvReader.h"

namespace {

using namespace ToolCommon;

// Each run carries out one subcommand: the options are bound to locals of Main, ParseArguments
// fills them, and the branch of the chosen subcommand turns their text into numbers and types.
// That branch reads its inputs whole into memory, builds the result through Ffs (flash fills its
// own image) and passes it to Write. The output comes last, so a refused input ends the run before
// the output is touched. MaxInputBytes is shared with ReadInput and has to be set before the first
// read. A bad option or file gives EXIT_USAGE, unacceptable contents EXIT_REFUSED.
constexpr const char* PROGRAM = "tovan-fv";
// The most any one input may hold unless --max-input says otherwise: far
// more than any platform's flash, far less than a mistaken /dev/zero.
constexpr const char* DEFAULT_MAX_INPUT = "1G";
// Stays 0 until Main has parsed --max-input; ReadInput takes it as the limit for each file.
uint64_t MaxInputBytes = 0;

// A number as C writes it: decimal, or hexadecimal after 0x.
bool ParseNumber(const std::string& Text, uint64_t& Value) {
  // strtoull accepts a minus sign and wraps, so "-1" would come back as 2^64-1; a leading sign is
  // refused before it gets there. Empty text needs its own test, because strtoull would return 0
  // with End on the terminator, which looks like a good parse.
  if (Text.empty() || Text[0] == '-' || Text[0] == '+') {
    return false;
  }
  char* End = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for this one.
  errno = 0;
  // Base 0 lets the prefix choose the base: "0x1000" and "4096" both give 4096.
  const unsigned long long Parsed = std::strtoull(Text.c_str(), &End, 0);
  // End has to reach the terminator, so "12K" is refused here; suffixes are understood only by
  // ParseSize, for --max-input. Value is left untouched on failure.
  if (errno != 0 || End == nullptr || *End != '\0') {
    return false;
  }
  Value = Parsed;
  return true;
}

// A type given by name or number.
bool ParseType(const std::string& Text, const std::map<std::string, uint8_t>& Names,
               uint8_t& Type) {
  // Names are tried first and match exactly, case included. Other text has to be a number that
  // fits a byte, so a type without a name here can still be given, up to 0xFF; 0x100 is refused
  // rather than cut to 0.
  const auto Named = Names.find(Text);
  if (Named != Names.end()) {
    Type = Named->second;
    return true;
  }
  uint64_t Value = 0;
  if (!ParseNumber(Text, Value) || Value > 0xFF) {
    return false;
  }
  Type = static_cast<uint8_t>(Value);
  return true;
}

// The map iterates in key order, so the help lists names alphabetically, whatever their order in
// the table: "freeform, fv-image, pad, peim, raw" for the file types.
std::string NameList(const std::map<std::string, uint8_t>& Names) {
  std::string List;
  for (const auto& [Name, Value] : Names) {
    List += (List.empty() ? "" : ", ") + Name;
  }
  return List;
}

// Serves both the parsing and the help text, so a new entry appears in both. Compression is listed
// although Main refuses it: the name must be recognised for the user to get the message that
// points to the right command.
const std::map<std::string, uint8_t> SECTION_TYPES = {
    {"compression", EFI_SECTION_COMPRESSION},
    {"pe32", EFI_SECTION_PE32},
    {"te", EFI_SECTION_TE},
    {"ui", EFI_SECTION_USER_INTERFACE},
    {"fv-image", EFI_SECTION_FIRMWARE_VOLUME_IMAGE},
    {"raw", EFI_SECTION_RAW},
    {"pei-depex", EFI_SECTION_PEI_DEPEX},
};
const std::map<std::string, uint8_t> FILE_TYPES = {
    {"raw", EFI_FV_FILETYPE_RAW},     {"freeform", EFI_FV_FILETYPE_FREEFORM},
    {"peim", EFI_FV_FILETYPE_PEIM},   {"fv-image", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
    {"pad", EFI_FV_FILETYPE_FFS_PAD},
};

bool ReadInput(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error) {
  if (TovanUtil::ReadWholeFile(Path, MaxInputBytes, Bytes, Error)) {
    return true;
  }
  // The hint depends on the wording of ReadWholeFile's message; if that text changes, the error is
  // still reported but without the mention of --max-input.
  if (Error.find("the most this program reads") != std::string::npos) {
    Error += " (--max-input raises it)";
  }
  return false;
}

// The last step of each subcommand. A failure here concerns the output file and not the input's
// contents, hence EXIT_USAGE.
int Write(const std::string& Path, const std::vector<uint8_t>& Bytes, bool Force) {
  std::string Error;
  if (!WriteOutputFile(Path, Bytes, Force, Error)) {
    return ReportError(PROGRAM, EXIT_USAGE, Error);
  }
  return EXIT_DONE;
}

int Main(int argc, char** argv) {
  CLI::App App(
      "Builds firmware-volume pieces: sections, FFS files, volumes, digest records "
      "and flash images.",
      PROGRAM);
  AddVersionFlag(App);
  // Exactly one subcommand has to be given. The end of Main relies on this: when none of the other
  // four was parsed, it goes on with flash without a test.
  App.require_subcommand(1);
  App.footer(
      "Numbers are decimal or 0x-prefixed hexadecimal. Outputs are never replaced "
      "without -f.\nExit codes: 0 done, 1 refused input, 2 usage or file error.");
  // These three are shared by the subcommands. Since only one subcommand runs, binding the same
  // variables several times causes no conflict. CLI11 keeps references to them, so they have to
  // live until parsing is over.
  std::string Output;
  bool Force = false;
  std::string MaxInput = DEFAULT_MAX_INPUT;
  auto AddCommon = [&](CLI::App* Command) {
    Command->add_option("-o,--output", Output, "the file to write")->required();
    Command->add_flag("-f,--force", Force, "replace the output if it exists");
    Command
        ->add_option("--max-input", MaxInput,
                     "refuse any input larger than this (K, M, G suffixes)")
        ->capture_default_str();
  };

  // section
  std::string SectionType, SectionInput;
  bool Extended = false;
  CLI::App* Section = App.add_subcommand("section", "wrap a file's bytes in a section");
  Section
      ->add_option("-t,--type", SectionType,
                   "section type: " + NameList(SECTION_TYPES) +
                       " or a number; compression is refused (tovan compress makes those)")
      ->required();
  Section->add_option("INPUT", SectionInput, "the section's data")->required();
  Section->add_flag("--extended", Extended,
                    "the 8-byte header form even when the size fits 24 bits");
  AddCommon(Section);

  // file
  std::string FileType, FileGuid;
  bool Checksum = false, Fixed = false;
  std::vector<std::string> FileInputs;
  CLI::App* File =
      App.add_subcommand("file", "make an FFS file of sections (of any bytes for a raw file)");
  File->add_option("-t,--type", FileType, "file type: " + NameList(FILE_TYPES) + ", or a number")
      ->required();
  File->add_option("-g,--guid", FileGuid, "the file's name, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")
      ->required();
  File->add_flag("--checksum", Checksum, "a checksum of the data (otherwise the fixed 0xAA)");
  File->add_flag("--fixed", Fixed, "mark the file as not to be moved in its volume");
  File->add_option("INPUT", FileInputs, "sections (or, for a raw file, any bytes)")->required();
  AddCommon(File);

  // volume
  std::string Base, VolumeSize, BlockSize = "0x1000", Polarity = "1";
  std::vector<std::string> VolumeInputs;
  CLI::App* Volume = App.add_subcommand(
      "volume", "make an FFS2 firmware volume of FFS files, in order, 8-byte aligned");
  Volume->add_option("--base", Base, "the volume's address; each TE image then goes where it runs");
  Volume->add_option("--size", VolumeSize,
                     "the volume's size (default: the least number of blocks)");
  Volume->add_option("--block-size", BlockSize, "the block size")->capture_default_str();
  Volume
      ->add_option("--erase-polarity", Polarity,
                   "1: free space 0xFF, State bytes inverted; 0: 0x00")
      ->check(CLI::IsMember({"0", "1"}))
      ->capture_default_str();
  Volume->add_option("FILE", VolumeInputs, "FFS files")->required();
  AddCommon(Volume);

  // digest
  std::string DigestInput;
  CLI::App* Digest = App.add_subcommand(
      "digest", "write the digest record of a volume's files, as the boot checks them");
  Digest->footer(
      "One entry per file but pad files: the GUID, the data size (UINT32), 0 (UINT32),\n"
      "the FNV-1a (64-bit) of the data after the file header.");
  Digest->add_option("VOLUME", DigestInput, "the firmware volume")->required();
  AddCommon(Digest);

  // flash
  std::string FlashSize, Fill = "0xFF";
  std::vector<std::string> Pieces;
  CLI::App* Flash = App.add_subcommand("flash", "place files at offsets of a flash image");
  Flash->add_option("--size", FlashSize, "the flash size")->required();
  Flash->add_option("--fill", Fill, "the byte where nothing is placed")->capture_default_str();
  Flash->add_option("PIECE", Pieces, "OFFSET:FILE, placed in order; pieces may not overlap")
      ->required();
  AddCommon(Flash);

  // A value means the run ends here with that exit code. The bound variables hold the user's
  // choices only after this call.
  if (const std::optional<int> Code = ParseArguments(App, argc, argv)) {
    return *Code;
  }
  std::string Error;
  // Has to come before any branch, since ReadInput would otherwise work with a limit of 0.
  if (!ParseSize(MaxInput, MaxInputBytes, Error)) {
    return UsageError(PROGRAM, "--max-input: " + Error);
  }
  RemoveTemporaryFilesOnSignals();
  // A usage error names the command, so that its hint points at the
  // command's own --help, which lists the option.
  const auto CommandUsageError = [](const CLI::App* Command, const std::string& Message) {
    return UsageError(std::string(PROGRAM) + " " + Command->get_name(), Message);
  };

  if (Section->parsed()) {
    uint8_t Type = 0;
    if (!ParseType(SectionType, SECTION_TYPES, Type)) {
      return CommandUsageError(Section, "--type " + SectionType + " is not a section type");
    }
    // Its data is a compression header and a stream, not the bytes given:
    // a header around raw data would declare sizes it does not hold.
    if (Type == EFI_SECTION_COMPRESSION) {
      // The test is on the parsed value, so the type is refused by its number as well as by its
      // name.
      return UsageError(PROGRAM, "--type " + SectionType +
                                     ": a compression section holds a compression header and a "
                                     "stream; make it with 'tovan compress " +
                                     SectionInput + "' (it writes " + SectionInput + ".sec)");
    }
    std::vector<uint8_t> Data;
    if (!ReadInput(SectionInput, Data, Error)) {
      return ReportError(PROGRAM, EXIT_USAGE, Error);
    }
    // The size field of the longer header form has 32 bits and counts the header too, so the data
    // may take at most 0xFFFFFFFF less that header. Only a raised --max-input lets an input get
    // this far.
    if (Data.size() > 0xFFFFFFFFu - FFS_SECTION_HEADER2_SIZE) {
      return ReportError(PROGRAM, EXIT_REFUSED, SectionInput + " is too large for a section");
    }
    return Write(Output, Ffs::MakeSection(Type, Data, Extended), Force);
  }

  if (File->parsed()) {
    Ffs::FileOptions Options;
    if (!ParseType(FileType, FILE_TYPES, Options.Type)) {
      return CommandUsageError(File, "--type " + FileType + " is not a file type");
    }
    if (!Ffs::ParseGuid(FileGuid, Options.Guid)) {
      return CommandUsageError(File, "--guid " + FileGuid + " is not a GUID");
    }
    Options.Checksum = Checksum;
    Options.Fixed = Fixed;
    // The blank header only holds the place, so that AppendSection sees each section at its final
    // offset; it is cut off again before MakeFile.
    std::vector<uint8_t> Contents(FFS_FILE_HEADER_SIZE);  // offsets from the file start
    for (const std::string& Path : FileInputs) {
      std::vector<uint8_t> Piece;
      if (!ReadInput(Path, Piece, Error)) {
        return ReportError(PROGRAM, EXIT_USAGE, Error);
      }
      // Raw contents are joined end to end, with no section check and no padding between the
      // inputs.
      if (Options.Type == EFI_FV_FILETYPE_RAW) {
        Contents.insert(Contents.end(), Piece.begin(), Piece.end());
        continue;
      }
      const std::optional<size_t> Size = Ffs::SectionSize(Piece, 0);
      // The size in the header has to match the file exactly, so a truncated section, trailing
      // bytes or two sections in one input are refused. A header giving 96 in a file of 100 bytes
      // fails, and the message shows both numbers.
      if (!Size || *Size != Piece.size()) {
        return ReportError(PROGRAM, EXIT_REFUSED,
                           Path + " is not one section: its header gives " +
                               (Size ? std::to_string(*Size) : std::string("no")) +
                               " bytes in a file of " + std::to_string(Piece.size()));
      }
      Ffs::AppendSection(Contents, Piece);
    }
    std::vector<uint8_t> Made;
    if (!Ffs::MakeFile(
            Options, std::vector<uint8_t>(Contents.begin() + FFS_FILE_HEADER_SIZE, Contents.end()),
            Made, Error)) {
      return ReportError(PROGRAM, EXIT_REFUSED, Error);
    }
    return Write(Output, Made, Force);
  }

  if (Volume->parsed()) {
    Ffs::VolumeOptions Options;
    uint64_t Number = 0;
    if (!Base.empty()) {
      if (!ParseNumber(Base, Number)) {
        return CommandUsageError(Volume, "--base " + Base + " is not a number");
      }
      Options.Base = Number;
    }
    // Without --size, Options.Size keeps its default, which stands for the least number of blocks.
    if (!VolumeSize.empty() && !ParseNumber(VolumeSize, Options.Size)) {
      return CommandUsageError(Volume, "--size " + VolumeSize + " is not a number");
    }
    // The range is checked before the narrowing to 32 bits below; 0x100000000 would otherwise
    // become a block size of 0.
    if (!ParseNumber(BlockSize, Number) || Number == 0 || Number > 0xFFFFFFFFu) {
      return CommandUsageError(Volume, "--block-size " + BlockSize + " is not a block size");
    }
    Options.BlockSize = static_cast<uint32_t>(Number);
    // The IsMember check on the option has already limited the text to "0" or "1".
    Options.ErasePolarity = Polarity == "1";
    std::vector<std::vector<uint8_t>> Files;
    for (const std::string& Path : VolumeInputs) {
      // Each file is read straight into its place in the list, which keeps the command-line order
      // that the volume will have.
      Files.emplace_back();
      if (!ReadInput(Path, Files.back(), Error)) {
        return ReportError(PROGRAM, EXIT_USAGE, Error);
      }
    }
    std::vector<uint8_t> Made;
    if (!Ffs::MakeVolume(Options, Files, Made, Error)) {
      return ReportError(PROGRAM, EXIT_REFUSED, Error);
    }
    return Write(Output, Made, Force);
  }

  if (Digest->parsed()) {
    std::vector<uint8_t> Bytes;
    if (!ReadInput(DigestInput, Bytes, Error)) {
      return ReportError(PROGRAM, EXIT_USAGE, Error);
    }
    Ffs::VolumeInfo Info;
    // Info describes the files by offsets into Bytes, not by copies, so DigestRecord has to be
    // given the same Bytes. Reading first also refuses a volume with a bad checksum before a
    // record is made of it.
    if (!Ffs::ReadVolume(Bytes, Info, Error)) {
      return ReportError(PROGRAM, EXIT_REFUSED, DigestInput + ": " + Error);
    }
    return Write(Output, Ffs::DigestRecord(Bytes, Info), Force);
  }

  // flash
  uint64_t Size = 0, FillByte = 0;
  // The size is bounded before the image is allocated, as the whole flash is held in memory.
  if (!ParseNumber(FlashSize, Size) || Size == 0 || Size > Ffs::MAX_VOLUME_SIZE) {
    return CommandUsageError(Flash, "--size " + FlashSize + " is not a flash size (at most 4 GiB)");
  }
  if (!ParseNumber(Fill, FillByte) || FillByte > 0xFF) {
    return CommandUsageError(Flash, "--fill " + Fill + " is not a byte");
  }
  // The fill byte goes everywhere first and the pieces are copied over it, so gaps and the tail
  // keep it.
  std::vector<uint8_t> Image(static_cast<size_t>(Size), static_cast<uint8_t>(FillByte));
  std::vector<std::pair<uint64_t, uint64_t>> Taken;
  for (const std::string& Piece : Pieces) {
    // Only the first colon separates, so a path may contain more: "0x1000:a:b" places the file
    // "a:b" at 4096.
    const size_t Colon = Piece.find(':');
    uint64_t Offset = 0;
    if (Colon == std::string::npos || !ParseNumber(Piece.substr(0, Colon), Offset)) {
      return CommandUsageError(Flash, Piece + " is not OFFSET:FILE");
    }
    const std::string Path = Piece.substr(Colon + 1);
    std::vector<uint8_t> Bytes;
    if (!ReadInput(Path, Bytes, Error)) {
      return ReportError(PROGRAM, EXIT_USAGE, Error);
    }
    // Offset is compared first so that Size - Offset cannot wrap, and no sum is formed that could
    // overflow. With a size of 0x1000 and an offset of 0xF00, up to 0x100 bytes fit; at an offset
    // equal to the size only an empty file does.
    if (Offset > Size || Bytes.size() > Size - Offset) {
      return ReportError(PROGRAM, EXIT_REFUSED,
                         Path + " (" + std::to_string(Bytes.size()) +
                             " bytes) does not fit the flash at offset " + Piece.substr(0, Colon));
    }
    for (const auto& [Start, End] : Taken) {
      // The ranges exclude their end, so a piece may start exactly where another stops. With 0 to
      // 0x100 taken, a piece at 0x100 passes, while one of 0x20 bytes at 0xF0 is refused.
      if (Offset < End && Start < Offset + Bytes.size()) {
        return ReportError(PROGRAM, EXIT_REFUSED, Path + " overlaps an earlier piece");
      }
    }
    Taken.emplace_back(Offset, Offset + Bytes.size());
    std::copy(Bytes.begin(), Bytes.end(), Image.begin() + static_cast<std::ptrdiff_t>(Offset));
  }
  return Write(Output, Image, Force);
}

}  // namespace

int main(int argc, char** argv) { return GuardedMain(PROGRAM, Main, argc, argv); }
