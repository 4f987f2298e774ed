// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan-imagereport: the size and stack report of a TE image of the module
// (any architecture of the table).
//
//   tovan-imagereport --te IMAGE.te --linked IMAGE.efi|IMAGE.elf --map IMAGE.map
//                     --objdump llvm-objdump --out REPORT.txt OBJECT.su...
//
// The linked image is the PE (lld-link, /map) or ELF (ld.lld, -Map) the TE
// image was converted from.
// Bytes per section (from the TE image), bytes per function and constant
// (from the linker map: the distance to the next symbol), and the frame of
// each function from -fstack-usage with the deepest chain of direct calls
// (from the image's disassembly).
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TovanArchitectures.h"
#include "teformat/LinkerMap.h"
#include "teformat/TeImage.h"
#include "hostutil/Files.h"
#include "hostutil/Text.h"
#include "tools/common/Arguments.h"
#include "tools/common/ExitCodes.h"
#include "tools/common/GuardedMain.h"

namespace {

using TovanUtil::Hex;

struct Options {
  std::string Te, Linked, Map, Objdump, Out;
  std::vector<std::string> StackFiles;
};

bool Fail(const std::string& Message) {
  ToolCommon::ReportError("tovan-imagereport", ToolCommon::EXIT_USAGE, Message);
  return false;
}

// Text that fills or exceeds the column still gets one space, so neighbouring columns stay apart:
// with width 10, ".text" gets five spaces and a 12-character name gets one.
std::string Pad(const std::string& Text, size_t Width) {
  return Text.size() >= Width ? Text + " " : Text + std::string(Width - Text.size(), ' ');
}

std::string Flags(uint32_t Characteristics) {
  std::string Text;
  const auto Add = [&Text](const char* Word) {
    Text += Text.empty() ? Word : std::string(", ") + Word;
  };
  if (Characteristics & TeFormat::SCN_CNT_CODE)
    Add("code");
  if (Characteristics & TeFormat::SCN_CNT_INITIALIZED_DATA)
    Add("data");
  if (Characteristics & TeFormat::SCN_MEM_READ)
    Add("read");
  if (Characteristics & TeFormat::SCN_MEM_WRITE)
    Add("WRITE");
  if (Characteristics & TeFormat::SCN_MEM_EXECUTE)
    Add("execute");
  return Text;
}

// Frame bytes by linked (mangled) name, from "file:line:name<TAB>bytes<TAB>kind".
std::map<std::string, unsigned> ReadStackFiles(const std::vector<std::string>& Paths) {
  std::map<std::string, unsigned> Frames;
  for (const std::string& Path : Paths) {
    std::ifstream File(Path);
    std::string Line;
    while (std::getline(File, Line)) {
      const size_t Tab = Line.find('\t');
      // The search runs backwards from the tab, so colons in the path do not matter: "a.c:12:Run"
      // in front of the tab gives Run.
      const size_t Colon = Line.rfind(':', Tab);
      if (Tab == std::string::npos || Colon == std::string::npos) {
        continue;
      }
      Frames[Line.substr(Colon + 1, Tab - Colon - 1)] =
          static_cast<unsigned>(std::stoul(Line.substr(Tab + 1)));
    }
  }
  return Frames;
}

// Direct callees of each function (by index into the map's symbols), and
// whether it calls through a pointer (a PEI service).
struct CallGraph {
  std::map<size_t, std::set<size_t>> Callees;
  std::set<size_t> CallsService;
};

// Finds the last symbol that starts at or below Address, which needs the map's symbols in
// ascending address order. With symbols at 0x100 and 0x140, 0x13F gives index 0 and 0x140 gives 1.
// An address below the first symbol gives Symbols.size(); one past the end of the last symbol
// still gives that symbol.
size_t SymbolIndex(const TeFormat::LinkerMap& Map, uint64_t Address) {
  size_t Found = Map.Symbols.size();
  for (size_t Index = 0; Index < Map.Symbols.size(); Index++) {
    if (Map.Symbols[Index].Address <= Address) {
      Found = Index;
    }
  }
  return Found;
}

// Calls and jumps by the architecture's mnemonics: address, mnemonic, operand.
bool ReadCallGraph(const Options& Args, const TovanArchitectures::Architecture& Arch,
                   const TeFormat::LinkerMap& Map, CallGraph& Graph) {
  const std::string Command = "'" + Args.Objdump + "' -d --no-show-raw-insn '" + Args.Linked + "'";
  const std::regex Instruction(std::string(R"(^\s*([0-9a-f]+):\s+()") + Arch.CallMnemonics + "|" +
                               Arch.JumpMnemonics + R"()\s+(\S+))");
  const std::regex Call(std::string("^(") + Arch.CallMnemonics + ")$");
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return Fail("cannot run " + Args.Objdump);
  }
  // Where the row's calls come in two parts (PcHighMnemonic): the pc plus an
  // upper immediate of 20 bits into a register, then the call or jump
  // through that register with a signed low offset, "OFFSET(REGISTER)".
  const std::string PcHigh = Arch.PcHighMnemonic;
  const std::regex High(R"(^\s*([0-9a-f]+):\s+)" + (PcHigh.empty() ? "(?!)" : PcHigh) +
                        R"(\s+(\w+),\s*(\d+))");
  const std::regex LowPart(R"(^(-?\d+)\((\w+)\)$)");
  std::map<std::string, uint64_t> HighParts;  // by register, of the instruction just before
  char Buffer[512];
  std::smatch Match;
  while (std::fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
    const std::string Line(Buffer);
    std::map<std::string, uint64_t> Previous;
    Previous.swap(HighParts);
    if (std::regex_search(Line, Match, High)) {
      const uint64_t Upper = std::stoull(Match[3].str()) & 0xFFFFF;
      const uint64_t Extended = (Upper ^ 0x80000) - 0x80000;  // sign-extended 20 bits
      HighParts[Match[2].str()] = std::stoull(Match[1].str(), nullptr, 16) + (Extended << 12);
      continue;
    }
    if (!std::regex_search(Line, Match, Instruction)) {
      continue;
    }
    const uint64_t Address = std::stoull(Match[1].str(), nullptr, 16);
    const size_t Caller = SymbolIndex(Map, Address);
    std::string Operand = Match[3].str();
    std::smatch Low;
    if (std::regex_match(Operand, Low, LowPart) && Previous.count(Low[2].str()) != 0) {
      const uint64_t Target =
          Previous[Low[2].str()] + static_cast<uint64_t>(std::stoll(Low[1].str()));
      std::ostringstream Hex;
      Hex << "0x" << std::hex << Target;
      Operand = Hex.str();
    }
    const bool IsCall = std::regex_match(Match[2].str(), Call);
    if (Operand.rfind("0x", 0) == 0) {
      const size_t Callee = SymbolIndex(Map, std::stoull(Operand, nullptr, 16));
      // A jmp inside the function is a branch; only one to another function is a tail call.
      if (Callee != Caller &&
          (IsCall || Map.Symbols[Callee].Address == std::stoull(Operand, nullptr, 16))) {
        Graph.Callees[Caller].insert(Callee);
      }
    } else if (IsCall) {
      Graph.CallsService.insert(Caller);
    }
  }
  return pclose(Pipe) == 0 || Fail(Args.Objdump + " failed");
}

// The exit code: a file that cannot be read, run or written is a usage or
// file error, an image that is not a TE image a refused input.
int Run(const Options& Args) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  TeFormat::TeImage Image;
  TeFormat::LinkerMap Map;
  if (!TovanUtil::ReadWholeFile(Args.Te, TovanUtil::IMAGE_READ_LIMIT, Bytes, Error) ||
      !TeFormat::ReadLinkerMap(Args.Map, Map, Error)) {
    Fail(Error);
    return ToolCommon::EXIT_USAGE;
  }
  if (!TeFormat::ParseTeImage(Bytes, Image, Error)) {
    Fail(Args.Te + ": " + Error);
    return ToolCommon::EXIT_REFUSED;
  }
  // A library routine in the image means the module calls one: the build fails.
  for (const TeFormat::MapSymbol& Symbol : Map.Symbols) {
    if (TeFormat::IsRuntimeLibraryName(Symbol.PlainName)) {
      Fail(Args.Map + ": the image holds " + Symbol.PlainName +
           ", a run-time library routine; the module must make no library calls");
      return ToolCommon::EXIT_REFUSED;
    }
  }
  // ParseTeImage accepts only the table's machines.
  const TovanArchitectures::Architecture& Arch =
      *TovanArchitectures::ArchitectureFor(Image.Header.Machine);
  CallGraph Graph;
  if (!ReadCallGraph(Args, Arch, Map, Graph)) {
    return ToolCommon::EXIT_USAGE;
  }
  const std::map<std::string, unsigned> Frames = ReadStackFiles(Args.StackFiles);

  std::ostringstream Out;
  uint64_t SectionBytes = 0;
  for (const TeFormat::TeSection& Section : Image.Sections) {
    SectionBytes += Section.SizeOfRawData;
  }
  const size_t TableEnd = sizeof(TeFormat::TE_IMAGE_HEADER) +
                          Image.Sections.size() * sizeof(TeFormat::IMAGE_SECTION_HEADER);
  Out << "TE image " << TovanUtil::Printable(Args.Te) << ": " << Bytes.size()
      << " bytes = TE header " << sizeof(TeFormat::TE_IMAGE_HEADER) << " + section headers "
      << TableEnd - sizeof(TeFormat::TE_IMAGE_HEADER) << " + alignment padding "
      << Bytes.size() - TableEnd - SectionBytes << " + sections " << SectionBytes << "\n";
  Out << "linked base " << Hex(Image.Header.ImageBase) << ", TE header at "
      << Hex(Image.HeaderAddress()) << ", StrippedSize " << Image.Header.StrippedSize << ", entry "
      << Hex(Image.EntryAddress());
  if (const TeFormat::MapSymbol* Entry = Map.Containing(Image.EntryAddress())) {
    Out << " (" << TovanUtil::Printable(Entry->PlainName) << ")";
  }
  Out << "\n\nSections\n  " << Pad("name", 10) << Pad("RVA", 10) << Pad("bytes", 8) << "flags\n";
  for (const TeFormat::TeSection& Section : Image.Sections) {
    Out << "  " << Pad(TovanUtil::Printable(Section.Name), 10)
        << Pad(Hex(Section.VirtualAddress), 10) << Pad(std::to_string(Section.SizeOfRawData), 8)
        << Flags(Section.Characteristics) << "\n";
  }

  Out << "\nFunctions and constants, in address order (bytes up to the next symbol)\n  "
      << Pad("address", 12) << Pad("bytes", 7) << Pad("name", 28) << "object\n";
  for (size_t Index = 0; Index < Map.Symbols.size(); Index++) {
    const TeFormat::MapSymbol& Symbol = Map.Symbols[Index];
    const TeFormat::TeSection* Section =
        Image.SectionAt(static_cast<uint32_t>(Symbol.Address - Image.Header.ImageBase));
    uint64_t End = Section == nullptr
                       ? Symbol.Address
                       : Image.Header.ImageBase + Section->VirtualAddress + Section->VirtualSize;
    if (Index + 1 < Map.Symbols.size() && Map.Symbols[Index + 1].Address < End) {
      End = Map.Symbols[Index + 1].Address;
    }
    Out << "  " << Pad(Hex(Symbol.Address), 12) << Pad(std::to_string(End - Symbol.Address), 7)
        << Pad(TovanUtil::Printable(Symbol.PlainName), 28) << TovanUtil::Printable(Symbol.Object)
        << "\n";
  }

  // Deepest chain of direct calls: own frame, plus the return address the
  // call pushes (none where it stays in a register or the callee's frame)
  // and the deepest callee for each call level.
  const unsigned ReturnAddressBytes = Arch.ReturnAddressBytes;
  std::map<size_t, unsigned> Depth;
  std::map<size_t, size_t> Deepest;  // callee on the deepest path
  std::set<size_t> Active;
  bool Recursive = false;
  std::function<unsigned(size_t)> Measure = [&](size_t Function) -> unsigned {
    if (Depth.count(Function) != 0) {
      return Depth[Function];
    }
    if (!Active.insert(Function).second) {
      Recursive = true;
      return 0;
    }
    const auto Frame = Frames.find(Map.Symbols[Function].Name);
    unsigned Below = Graph.CallsService.count(Function) != 0 ? ReturnAddressBytes : 0u;
    size_t Next = Map.Symbols.size();
    for (size_t Callee : Graph.Callees[Function]) {
      const unsigned Chain = ReturnAddressBytes + Measure(Callee);
      if (Chain > Below) {
        Below = Chain;
        Next = Callee;
      }
    }
    Active.erase(Function);
    Deepest[Function] = Next;
    return Depth[Function] = (Frame == Frames.end() ? 0u : Frame->second) + Below;
  };

  Out << "\nStack: frame bytes from -fstack-usage (callee-saved registers and locals; arguments "
         "pushed\n"
         "for calls are not counted), and the deepest chain of direct calls below each function\n"
         "(frames plus "
      << ReturnAddressBytes
      << " bytes of return address per call; a PEI service counts as its return "
         "address only)\n  "
      << Pad("name", 28) << Pad("frame", 7) << "chain\n";
  for (size_t Index = 0; Index < Map.Symbols.size(); Index++) {
    const auto Frame = Frames.find(Map.Symbols[Index].Name);
    if (Frame == Frames.end()) {
      continue;  // a constant
    }
    Out << "  " << Pad(TovanUtil::Printable(Map.Symbols[Index].PlainName), 28)
        << Pad(std::to_string(Frame->second), 7) << Measure(Index) << "\n";
  }
  for (const char* Root : {"DecompressPeimEntry", "Decompress"}) {
    const TeFormat::MapSymbol* Symbol = Map.Find(Root);
    if (Symbol == nullptr) {
      continue;
    }
    const size_t Start = static_cast<size_t>(Symbol - Map.Symbols.data());
    Out << "deepest chain from " << Root << ": " << Measure(Start) << " bytes:";
    for (size_t At = Start; At < Map.Symbols.size(); At = Deepest[At]) {
      Out << (At == Start ? " " : " -> ") << TovanUtil::Printable(Map.Symbols[At].PlainName);
    }
    Out << "\n";
  }
  if (Recursive) {
    Out << "warning: the call graph is recursive; the chains above are not bounds\n";
  }

  std::ofstream File(Args.Out, std::ios::trunc);
  File << Out.str();
  if (!File) {
    Fail("cannot write " + Args.Out);
    return ToolCommon::EXIT_USAGE;
  }
  return ToolCommon::EXIT_DONE;
}

int Main(int argc, char** argv) {
  Options Args;
  CLI::App App(
      "Writes the size and stack report of the image: bytes per section, per function "
      "and constant, and each function's frame with its deepest chain of direct calls.",
      "tovan-imagereport");
  ToolCommon::AddVersionFlag(App);
  App.add_option("--te", Args.Te, "the TE image")->required();
  App.add_option("--linked,--pe", Args.Linked, "the PE or ELF image it was converted from")
      ->required();
  App.add_option("--map", Args.Map, "the linker map")->required();
  App.add_option("--objdump", Args.Objdump, "the disassembler to run on the PE image")->required();
  App.add_option("--out", Args.Out, "the report to write")->required();
  App.add_option("FILE.su", Args.StackFiles, "-fstack-usage files of the image's objects");
  if (const std::optional<int> Code = ToolCommon::ParseArguments(App, argc, argv)) {
    return *Code;
  }
  return Run(Args);
}

}  // namespace

int main(int argc, char** argv) {
  return ToolCommon::GuardedMain("tovan-imagereport", Main, argc, argv);
}
