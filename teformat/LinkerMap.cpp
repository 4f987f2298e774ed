// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "teformat/LinkerMap.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>

namespace TeFormat {

// Turns the text of a linker map into symbols sorted by address and answers lookups by name and by
// address. ReadLinkerMap has to fill the map first, since Containing relies on its sort order.
// Find compares against names that PlainSymbolName has already stripped and, on duplicates,
// returns the one at the lowest address.
const MapSymbol* LinkerMap::Find(const std::string& PlainName) const {
  for (const MapSymbol& Symbol : Symbols) {
    if (Symbol.PlainName == PlainName) {
      return &Symbol;
    }
  }
  return nullptr;
}

const MapSymbol* LinkerMap::Containing(uint64_t Address) const {
  const MapSymbol* Best = nullptr;
  for (const MapSymbol& Symbol : Symbols) {
    if (Symbol.Address <= Address) {
      // No early exit: the last hit has the highest start at or below Address. Symbols carry no
      // size, so an address far beyond the last symbol still yields that symbol.
      Best = &Symbol;
    }
  }
  return Best;
}

namespace {

// "Scope::Name(Arguments)" from an Itanium mangled name: Name.
std::string PlainItaniumName(const std::string& Mangled) {
  int Status = 0;
  const std::unique_ptr<char, void (*)(void*)> Demangled(
      abi::__cxa_demangle(Mangled.c_str(), nullptr, nullptr, &Status), std::free);
  if (Status != 0 || Demangled == nullptr) {
    return Mangled;
  }
  std::string Text = Demangled.get();
  const std::string Anonymous = "(anonymous namespace)::";
  for (size_t At = Text.find(Anonymous); At != std::string::npos; At = Text.find(Anonymous)) {
    Text.erase(At, Anonymous.size());
  }
  Text = Text.substr(0, Text.find('('));
  const size_t Scope = Text.rfind("::");
  return Scope == std::string::npos ? Text : Text.substr(Scope + 2);
}

// An ld.lld map (-Map): columns VMA, LMA, size and alignment, then the
// output section, the input section one level (8 columns) deeper, or the
// symbol two levels deeper:
//       100000   100000      f20     4 .text
//       100050   100050       1c     2         obj/BlockHeader.o:(.text._Z13TakeFieldBits...)
//       100050   100050        0     1                 $t.0
//       100051   100051       1c     1                 _Z13TakeFieldBitsP15DECODER_SCRATCHj
// The base is the page the first allocated output section starts in, as the
// converter bases the TE image. Symbols are read from allocated output sections only (those at a
// nonzero address); mapping symbols ($t, $a, $d, $x) are not kept, but a Thumb one
// ($t) marks the symbols after it in its input section as Thumb code, whose
// odd value is its address plus 1.
bool ReadLldMap(std::ifstream& File, const std::string& Path, LinkerMap& Map, std::string& Error) {
  const std::regex Row(R"(^\s*([0-9a-fA-F]+)\s+[0-9a-fA-F]+\s+[0-9a-fA-F]+\s+\d+ ( *)(\S.*)$)");
  std::string Line;
  std::smatch Match;
  bool InAllocated = false;
  bool Thumb = false;
  bool SeenSection = false;
  std::string Object;
  while (std::getline(File, Line)) {
    if (!std::regex_match(Line, Match, Row)) {
      continue;
    }
    const uint64_t Address = std::stoull(Match[1].str(), nullptr, 16);
    const size_t Depth = Match[2].str().size();
    const std::string Name = Match[3].str();
    if (Name.find(" = ") != std::string::npos || Name.rfind(". = ", 0) == 0) {
      continue;  // an assignment of the linker script
    }
    if (Depth == 0) {
      InAllocated = Address != 0;
      if (InAllocated && !SeenSection) {
        Map.PreferredBase = Address / 0x1000 * 0x1000;  // the page it starts in
        SeenSection = true;
      }
    } else if (Depth == 8) {
      Thumb = false;
      const size_t Colon = Name.find(":(");
      Object = Name.substr(0, Colon);
      Object = Object.substr(Object.find_last_of('/') + 1);
    } else if (InAllocated && Name[0] == '$') {
      Thumb = Name.rfind("$t", 0) == 0;
    } else if (InAllocated && Name.rfind(".L", 0) == 0) {
      continue;  // an assembler's local label inside a function (kept for a relocation)
    } else if (InAllocated) {
      MapSymbol Symbol;
      Symbol.Name = Name;
      // ELF names carry no cdecl underscore; only C++ names are decorated.
      Symbol.PlainName = Name.rfind("_Z", 0) == 0 ? PlainItaniumName(Name) : Name;
      Symbol.Value = Address;
      Symbol.Address = Thumb ? Address & ~uint64_t{1} : Address;
      Symbol.Object = Object;
      Map.Symbols.push_back(Symbol);
    }
  }
  if (Map.Symbols.empty()) {
    Error = Path + " lists no symbols";
    return false;
  }
  std::stable_sort(Map.Symbols.begin(), Map.Symbols.end(),
                   [](const MapSymbol& A, const MapSymbol& B) { return A.Address < B.Address; });
  return true;
}

}  // namespace

std::string PlainSymbolName(const std::string& Name) {
  if (Name.rfind("_Z", 0) == 0) {
    return PlainItaniumName(Name);
  }
  if (!Name.empty() && Name[0] == '?') {
    return Name.substr(1, Name.find('@') - 1);  // ?Name@scope@@type
  }
  if (!Name.empty() && Name[0] == '_') {
    return Name.substr(1);  // cdecl C name
  }
  return Name;
}

bool ReadLinkerMap(const std::string& Path, LinkerMap& Map, std::string& Error) {
  std::ifstream File(Path);
  if (!File) {
    Error = "cannot open " + Path;
    return false;
  }
  Map = LinkerMap{};
  std::string First;
  std::getline(File, First);
  if (First.find("VMA") != std::string::npos && First.find("LMA") != std::string::npos) {
    return ReadLldMap(File, Path, Map, Error);
  }
  // The rest is lld-link's. " 0001:00000c48       ?LocatePeiServices@@YAPAPBUEFI_PEI_SERVICES@@XZ
  // 00000000fff00e48 Locate.obj"
  const std::regex SymbolLine(
      R"(^\s*([0-9a-fA-F]{4}:[0-9a-fA-F]{8})\s+(\S+)\s+([0-9a-fA-F]{16})\s+(\S+)\s*$)");
  const std::regex BaseLine(R"(Preferred load address is ([0-9a-fA-F]+))");
  const std::regex EntryLine(R"(entry point at\s+([0-9a-fA-F]{4}:[0-9a-fA-F]{8}))");
  std::vector<std::string> Places;  // section:offset of each symbol, in file order
  std::string EntryPlace;
  std::string Line;
  bool InStatics = false;
  std::smatch Match;
  while (std::getline(File, Line)) {
    if (Line.find("Static symbols") != std::string::npos) {
      InStatics = true;
    } else if (std::regex_search(Line, Match, BaseLine)) {
      Map.PreferredBase = std::stoull(Match[1].str(), nullptr, 16);
    } else if (std::regex_search(Line, Match, EntryLine)) {
      EntryPlace = Match[1].str();
    } else if (std::regex_match(Line, Match, SymbolLine)) {
      MapSymbol Symbol;
      Symbol.Name = Match[2].str();
      Symbol.PlainName = PlainSymbolName(Symbol.Name);
      Symbol.Address = std::stoull(Match[3].str(), nullptr, 16);
      Symbol.Value = Symbol.Address;
      Symbol.Object = Match[4].str();
      Symbol.Static = InStatics;
      Map.Symbols.push_back(Symbol);
      Places.push_back(Match[1].str());
    }
  }
  if (Map.Symbols.empty()) {
    Error = Path + " lists no symbols";
    return false;
  }
  // The entry is given as section:offset; its address is that of the symbol there.
  for (size_t Index = 0; Index < Places.size(); Index++) {
    if (Places[Index] == EntryPlace) {
      Map.EntryAddress = Map.Symbols[Index].Address;
    }
  }
  std::stable_sort(Map.Symbols.begin(), Map.Symbols.end(),
                   [](const MapSymbol& A, const MapSymbol& B) { return A.Address < B.Address; });
  return true;
}

bool IsRuntimeLibraryName(const std::string& PlainName) {
  static const char* const NAMES[] = {"memset", "memcpy", "memmove", "memcmp", "bzero"};
  // The helpers of libgcc, compiler-rt and the ARM run-time ABI all start
  // with two underscores and one of these words.
  static const char* const HELPER_PREFIXES[] = {
      "__aeabi_", "__udiv", "__div",    "__umod",   "__mod",      "__ashl",  "__ashr",
      "__lshr",   "__mul",  "__clz",    "__ctz",    "__popcount", "__bswap", "__chkstk",
      "__riscv_", "__gcc_", "__memcpy", "__memset", "__stack_chk"};
  for (const char* Name : NAMES) {
    if (PlainName == Name) {
      return true;
    }
  }
  for (const char* Prefix : HELPER_PREFIXES) {
    if (PlainName.rfind(Prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace TeFormat
