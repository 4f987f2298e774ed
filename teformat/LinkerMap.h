// SPDX-License-Identifier: BSD-2-Clause-Patent
// The symbols of a linked image, read from the map file that lld-link writes
// with /map (host only): where each function and constant of the image lies.
#ifndef TOVAN_LINKER_MAP_H_
#define TOVAN_LINKER_MAP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace TeFormat {

struct MapSymbol {
  std::string Name;       // as linked, e.g. "?Decompress@@YAI...", "_DecompressPeimEntry"
  std::string PlainName;  // without decoration, e.g. "Decompress", "DecompressPeimEntry"
  uint64_t Address = 0;   // linked virtual address
  std::string Object;     // object file it came from
  bool Static = false;    // listed among the static (file-local) symbols
};

struct LinkerMap {
  uint64_t PreferredBase = 0;
  uint64_t EntryAddress = 0;
  std::vector<MapSymbol> Symbols;  // sorted by address

  // The first symbol whose plain name is PlainName, or null.
  const MapSymbol* Find(const std::string& PlainName) const;
  // The symbol at or below Address (for naming a code address), or null.
  const MapSymbol* Containing(uint64_t Address) const;
};

// The name without MSVC-style or cdecl decoration.
std::string PlainSymbolName(const std::string& Name);

bool ReadLinkerMap(const std::string& Path, LinkerMap& Map, std::string& Error);

}  // namespace TeFormat

#endif  // TOVAN_LINKER_MAP_H_
