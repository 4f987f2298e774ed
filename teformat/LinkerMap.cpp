// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "teformat/LinkerMap.h"

#include <algorithm>
#include <fstream>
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

std::string PlainSymbolName(const std::string& Name) {
  if (!Name.empty() && Name[0] == '?') {
    // "?Decompress@@YAI" has its first '@' at index 11, so 10 characters are kept. Without an '@'
    // the count is npos - 1, which still reaches the end of the name.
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
  // Reset only once the file is open, so a failed open leaves the caller's map as it was.
  Map = LinkerMap{};
  // " 0001:00000c48       ?LocatePeiServices@@YAPAPBUEFI_PEI_SERVICES@@XZ 00000000fff00e48
  // Locate.obj"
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
    // Places and Symbols share indexes only until the sort below, so this lookup must come first.
    // Without a match EntryAddress stays 0.
    if (Places[Index] == EntryPlace) {
      Map.EntryAddress = Map.Symbols[Index].Address;
    }
  }
  // Stable, so symbols at one address keep their file order and Containing picks the last listed.
  std::stable_sort(Map.Symbols.begin(), Map.Symbols.end(),
                   [](const MapSymbol& A, const MapSymbol& B) { return A.Address < B.Address; });
  return true;
}

}  // namespace TeFormat
