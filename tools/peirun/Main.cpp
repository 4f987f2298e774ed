// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan-peirun: runs a TE image of the module (any architecture of the table, by its
// header) in the emulated PEI Foundation of its architecture on one
// compression section and tells what happened.
//
//   tovan-peirun [--image IMAGE.te] [--map IMAGE.map]
//                [--section SECTION [--expect ORIGINAL] | --input FILE | (built-in sample)]
//                [--fail-allocation K] [--allocation-status STATUS]
//                [--services-register REGISTER]
//
// --section runs a section file as it is (--expect: compare the output with
// a file); --input compresses FILE into a section first; with neither, a
// built-in sample is compressed, both by the encoder at its best level.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/PeiEmulator.h"
#include "teformat/TeImage.h"
#include "hostutil/Files.h"
#include "hostutil/Text.h"
#include "encoder/Encoder.h"
#include "tools/common/Arguments.h"
#include "tools/common/ExitCodes.h"
#include "tools/common/GuardedMain.h"
#include "tools/common/ImageLocation.h"

namespace {

using TovanUtil::Hex;
using TovanUtil::Printable;

// Takes one compression section through a TE image in an emulator and prints each stage: the load,
// the entry point, the PPI install and the Decompress call. Parse fills Arguments, turning an
// architecture name into an image path and looking for a map; Main then obtains the section and,
// unless it came from a file with nothing to compare, the bytes it must decode to. The stages keep
// a fixed order, since each relies on what the one before left in the Foundation, and the first
// failure ends the run. The exit code separates usage and file errors from a refusal or a
// mismatch.
std::string Status(uint64_t Value, unsigned Bits) {
  const char* Name = TovanUtil::StatusName(Value, Bits);
  // A value without a name is judged by the top bit of a word of Bits bits: with Bits 32, bit 31
  // set reads as an error and bit 31 clear as a warning. The caller must therefore pass the width
  // of the image's architecture.
  return Hex(Value) + " (" +
         (Name != nullptr                  ? Name
          : (Value >> (Bits - 1) & 1) != 0 ? "an error"
                                           : "a warning") +
         ")";
}

std::string GuidText(const std::array<uint8_t, 16>& Bytes) {
  char Text[40];
  // A GUID keeps its first three fields little-endian, so their bytes are printed backwards (3 to
  // 0, then 5, 4, then 7, 6), while the last eight stand in storage order. The text is 32 digits
  // and 4 dashes, which fits Text with its terminator.
  std::snprintf(Text, sizeof(Text),
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", Bytes[3],
                Bytes[2], Bytes[1], Bytes[0], Bytes[5], Bytes[4], Bytes[7], Bytes[6], Bytes[8],
                Bytes[9], Bytes[10], Bytes[11], Bytes[12], Bytes[13], Bytes[14], Bytes[15]);
  return Text;
}

// A sample of firmware-like contents: text, a table and a run of padding.
std::vector<uint8_t> BuiltInSample() {
  // The contents are computed from constants alone, so each run compresses the same bytes.
  std::vector<uint8_t> Data;
  const std::string Text =
      "Tovan decompression PEIM: publishes EFI_PEI_DECOMPRESS_PPI and serves compression "
      "sections. ";
  for (int Round = 0; Round < 200; Round++) {
    Data.insert(Data.end(), Text.begin(), Text.end());
    for (int Index = 0; Index < 64; Index++) {
      // The row shifts by 7 per round, so the tables differ from round to round while the text
      // repeats exactly: index 3 gives 9 in round 0 and 16 in round 1. The mask keeps the sum
      // within a byte.
      Data.push_back(static_cast<uint8_t>((Round * 7 + Index * Index) & 0xFF));
    }
  }
  Data.insert(Data.end(), 8192, 0xFF);
  return Data;
}

struct Arguments {
  // Parse replaces a name with the path it finds, so Main can open this as a file.
  std::string Image = "ia32";  // a path, or an architecture name
  std::string Map;
  std::string Section, Expect, Input;
  // The options below bind straight to these fields, and Main hands them to the Foundation once
  // parsing is done.
  PeiEmulator::EmulatorOptions Options;
};

// A status as a number or by name (EFI_OUT_OF_RESOURCES), in the 64-bit form
// the emulated Foundations take (the IA-32 one narrows it). A 32-bit number
// with its top bit set is an IA-32 error status: 0x80000009 is
// EFI_OUT_OF_RESOURCES on every architecture.
bool ParseStatus(const std::string& Text, uint64_t& Status) {
  for (uint64_t Code = 0; Code < 64; Code++) {
    // Code 0 is tried without the error bit, so that the success name matches. The other codes
    // carry it, so a warning cannot be given by name, only as a number such as 0x1.
    const uint64_t Value = Code == 0 ? 0 : (PeiEmulator::ERROR_BIT | Code);
    const char* Name = TovanUtil::StatusName(Value, 64);
    if (Name != nullptr && Text == Name) {
      Status = Value;
      return true;
    }
  }
  char* End = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would
  // otherwise look like one of this number.
  errno = 0;
  // Base 0 lets the prefix choose: 0x10 is 16, 010 is octal 8 and 10 is ten.
  const unsigned long long Number = std::strtoull(Text.c_str(), &End, 0);
  // Empty text is tested by itself because strtoull stops at its terminator and would pass it as
  // 0. The minus sign is too, because strtoull accepts "-1" and wraps it to the largest value.
  if (Text.empty() || *End != '\0' || errno != 0 || Text[0] == '-') {
    return false;
  }
  // A number that fits 32 bits is widened as an IA-32 status, which moves its error bit from bit
  // 31 to bit 63; a larger one is taken to be in the 64-bit form already.
  Status = Number <= UINT32_MAX ? StatusInWidth(Number, 32, 64) : Number;
  return true;
}

// Returns nothing when the program goes on, or the exit code.
std::optional<int> Parse(int argc, char** argv, Arguments& Args) {
  CLI::App App(
      "Runs a TE image of the module (" + ToolCommon::ArchitectureNames() +
          ", by its header) in the emulated PEI Foundation of its architecture on one "
          "compression section and tells what happened. Exits with 1 when the run fails, the "
          "service refuses the section or the output differs from the expected bytes.",
      "tovan-peirun");
  ToolCommon::AddVersionFlag(App);
  App.add_option("--image", Args.Image,
                 "the TE image; " + ToolCommon::ImageArchitectureNames() +
                     ": the installed or built image of that architecture")
      ->capture_default_str();
  App.add_option("--map", Args.Map, "its linker map (default: the .map beside the image)");
  CLI::Option* Section =
      App.add_option("--section", Args.Section, "run this section file as it is");
  App.add_option("--expect", Args.Expect, "the bytes the section must decode to")->needs(Section);
  App.add_option("--input", Args.Input,
                 "compress this file into a section first (default: a built-in sample)")
      ->excludes(Section);
  App.add_option("--fail-allocation", Args.Options.FailAllocationCall,
                 "make the K-th AllocatePages call fail (1 is the first)")
      ->type_name("K");
  App.add_option_function<std::string>(
         "--allocation-status",
         [&Args](const std::string& Text) {
           uint64_t Status = 0;
           if (!ParseStatus(Text, Status)) {
             // CLI11 reports this exception as a parse error of the option, so bad text ends in
             // ParseArguments and not in Main.
             throw CLI::ValidationError("--allocation-status",
                                        "'" + Text + "' is neither a number nor a status name");
           }
           Args.Options.SuccessStatus = Status;
         },
         "the status AllocatePages returns with the pages it hands out (default EFI_SUCCESS); a "
         "warning such as 0x1 shows whether the module takes a warning for success")
      ->type_name("STATUS");
  App.add_option("--services-register", Args.Options.ServicesRegister,
                 "where the Foundation publishes the services pointer, for an architecture that "
                 "leaves the platform the choice (RISC-V: mscratch, the default, or sscratch); "
                 "the image must have been built for the same")
      ->type_name("REGISTER");
  // The defaults below depend on what the user gave, so they can be settled only after this.
  if (const std::optional<int> Code = ToolCommon::ParseArguments(App, argc, argv)) {
    return Code;
  }
  // Anything that is not an architecture name is left as a path, and a missing file is then
  // reported when Main reads it.
  if (ToolCommon::IsImageArchitectureName(Args.Image)) {
    const std::string Found = ToolCommon::FindImage(Args.Image);
    if (Found.empty()) {
      std::fprintf(stderr,
                   "tovan-peirun: the %s image is neither installed nor built (looked at %s)\n",
                   Printable(Args.Image).c_str(),
                   Printable(ToolCommon::ImageCandidates(Args.Image).front()).c_str());
      return ToolCommon::EXIT_USAGE;
    }
    Args.Image = Found;
  }
  // This follows the name lookup because the guess needs the final path: out/ia32.te gives
  // out/ia32.map. Without a dot, rfind returns npos and substr keeps the whole name.
  if (Args.Map.empty()) {
    // The map that the image build writes next to the image, when there is one.
    const std::string Guess = Args.Image.substr(0, Args.Image.rfind('.')) + ".map";
    // The stream is opened only to see whether the file can be read. A guess that fails leaves Map
    // empty, while a path given with --map is passed on untested.
    if (std::ifstream(Guess)) {
      Args.Map = Guess;
    }
  }
  Args.Options.MapPath = Args.Map;
  return std::nullopt;
}

int Main(int argc, char** argv) {
  using ToolCommon::EXIT_DONE;
  using ToolCommon::EXIT_REFUSED;
  using ToolCommon::EXIT_USAGE;
  Arguments Args;
  if (const std::optional<int> Code = Parse(argc, argv, Args)) {
    return *Code;
  }
  std::string Error;
  std::vector<uint8_t> Section;
  std::vector<uint8_t> Original;
  // A flag of its own, because an empty Original is a valid expectation: a section may have to
  // decode to no bytes.
  bool HaveOriginal = false;
  std::string Origin;
  if (!Args.Section.empty()) {
    // The second read happens only when the first succeeded and --expect was given, so Error
    // describes the one file that failed.
    if (!TovanUtil::ReadWholeFile(Args.Section, TovanUtil::DATA_READ_LIMIT, Section, Error) ||
        (!Args.Expect.empty() &&
         !TovanUtil::ReadWholeFile(Args.Expect, TovanUtil::DATA_READ_LIMIT, Original, Error))) {
      std::fprintf(stderr, "tovan-peirun: %s\n", Printable(Error).c_str());
      return EXIT_USAGE;
    }
    HaveOriginal = !Args.Expect.empty();
    Origin = Args.Section;
  } else {
    if (!Args.Input.empty()) {
      if (!TovanUtil::ReadWholeFile(Args.Input, TovanUtil::DATA_READ_LIMIT, Original, Error)) {
        std::fprintf(stderr, "tovan-peirun: %s\n", Printable(Error).c_str());
        return EXIT_USAGE;
      }
      Origin = Args.Input;
    } else {
      Original = BuiltInSample();
      Origin = "the built-in sample";
    }
    HaveOriginal = true;
    // The section is made from Original, so a correct Decompress must give exactly those bytes
    // back.
    Section = TovanEncoder::MakeCompressedSection(Original.data(), Original.size(),
                                                  TovanEncoder::Level::Best);
    Origin += ", compressed by the encoder";
  }

  PeiEmulator::EmulatedFoundation Foundation(Args.Options);
  std::vector<uint8_t> TeBytes;
  TeFormat::TeImage Image;
  if (!TovanUtil::ReadWholeFile(Args.Image, TovanUtil::IMAGE_READ_LIMIT, TeBytes, Error)) {
    std::fprintf(stderr, "tovan-peirun: %s\n", Printable(Error).c_str());
    return EXIT_USAGE;
  }
  // Load runs only when the header parsed. An empty Error therefore means that the Foundation
  // refused the image, and its own message is printed instead.
  if (!TeFormat::ParseTeImage(TeBytes, Image, Error) || !Foundation.Load(TeBytes)) {
    std::fprintf(stderr, "tovan-peirun: %s: %s\n", Printable(Args.Image).c_str(),
                 Printable(Error.empty() ? Foundation.Error() : Error).c_str());
    return EXIT_REFUSED;
  }
  // Arch is dereferenced only here, after Load has succeeded.
  const PeiEmulator::Architecture& Arch = *Foundation.Arch();
  const unsigned Bits = Arch.WordBits;
  std::printf(
      "image       %s: %s, %zu bytes, TE header mapped read+execute at %s (linked base %s)\n",
      Printable(Args.Image).c_str(), Arch.Name, TeBytes.size(), Hex(Image.HeaderAddress()).c_str(),
      Hex(Image.Header.ImageBase).c_str());

  const PeiEmulator::CallResult Entry = Foundation.RunEntry();
  std::printf(
      "entry       %s called with a decoy PeiServices argument: %s, returned %s, stack %u bytes\n",
      Printable(Foundation.NameOf(Foundation.EntryAddress())).c_str(),
      Entry.Completed ? "ok" : Printable(Entry.Failure).c_str(), Status(Entry.Status, Bits).c_str(),
      Entry.StackBytes);
  // The count is checked before front() below, which is undefined on an empty list. The entry line
  // is already printed, so a failed run still shows its status and stack use.
  if (!Entry.Completed || Foundation.Installs().size() != 1) {
    std::printf("FAILED: the entry point did not install exactly one PPI\n");
    return EXIT_REFUSED;
  }
  const PeiEmulator::InstallRecord& Install = Foundation.Installs().front();
  // An empty text means the install is accepted. The verdict is acted on only after the record is
  // printed, so a refused install can still be inspected.
  const std::string Refusal = PeiEmulator::CheckInstall(Install, Foundation);
  std::printf(
      "InstallPpi  through the services pointer %s (%s): descriptor %s, flags %s,\n"
      "            GUID {%s}%s, PPI %s, Decompress at %s\n",
      Hex(Install.Services).c_str(), Arch.Convention, Hex(Install.Descriptor).c_str(),
      Hex(Install.Flags).c_str(), GuidText(Install.Guid).c_str(),
      Install.Guid == PeiEmulator::DECOMPRESS_PPI_GUID_BYTES ? " = EFI_PEI_DECOMPRESS_PPI_GUID"
                                                             : "",
      Hex(Install.Ppi).c_str(), Printable(Foundation.NameOf(Install.DecompressAddress)).c_str());
  if (!Refusal.empty()) {
    std::printf("FAILED: %s\n", Printable(Refusal).c_str());
    return EXIT_REFUSED;
  }

  std::printf("section     %zu bytes from %s\n", Section.size(), Printable(Origin).c_str());
  // This must follow RunEntry, whose installed PPI supplies the Decompress being called.
  const PeiEmulator::EmulatedCall Call = Foundation.CallDecompress(Section);
  std::printf("Decompress  returned %s, stack %u bytes\n", Status(Call.Status, Bits).c_str(),
              Call.StackBytes);
  uint64_t Pages = 0;
  for (const PeiEmulator::AllocationRecord& Allocation : Call.Allocations) {
    std::printf("  AllocatePages(type %u, %llu pages) -> %s at %s\n", Allocation.MemoryType,
                static_cast<unsigned long long>(Allocation.Pages),
                Status(Allocation.Status, Bits).c_str(), Hex(Allocation.Address).c_str());
    // Failed calls add no pages but still count as calls: 4 pages granted and 8 refused print as 4
    // pages in 2 calls.
    Pages += StatusIsError(Allocation.Status, Bits) ? 0 : Allocation.Pages;
  }
  std::printf("  %llu pages allocated in %zu calls\n", static_cast<unsigned long long>(Pages),
              Call.Allocations.size());
  // Completion is tested before the status, since a call that never returned has no meaningful
  // answer.
  if (!Call.Completed) {
    std::printf("FAILED: %s\n", Printable(Call.Failure).c_str());
    return EXIT_REFUSED;
  }
  // An error status exits as refused even when --fail-allocation provoked it and the
  // out-parameters were left alone.
  if (Call.IsError()) {
    const bool Untouched = Call.OutParametersUntouched;
    std::printf("output      none; out-parameters %s\n",
                Untouched ? "untouched" : "WRITTEN on failure");
    return EXIT_REFUSED;
  }
  // The remainder shows the offset within a 4096-byte page: a buffer at 0x12010 lies 16 bytes into
  // its page.
  std::printf("output      %llu bytes at %s (%llu bytes into its page)\n",
              static_cast<unsigned long long>(Call.OutputSize), Hex(Call.OutputBuffer).c_str(),
              static_cast<unsigned long long>(Call.OutputBuffer % 4096));
  if (HaveOriginal) {
    // Vector equality compares the lengths too, so an output that is cut short or too long also
    // differs.
    const bool Same = Call.Output == Original;
    std::printf("verified    %s\n",
                Same ? "output matches the original bytes" : "OUTPUT DIFFERS from the original");
    return Same ? EXIT_DONE : EXIT_REFUSED;
  }
  // Reached for --section without --expect, where a status without the error bit is all that can
  // be checked.
  return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
  return ToolCommon::GuardedMain("tovan-peirun", Main, argc, argv);
}
