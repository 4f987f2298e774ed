// SPDX-License-Identifier: BSD-2-Clause-Patent
// The symbols of a linked image, read from the map file that lld-link writes
// with /map or that ld.lld writes with -Map and --no-demangle (host only):
// where each function and constant of the image lies.
#ifndef TOVAN_LINKER_MAP_H_
#define TOVAN_LINKER_MAP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace TeFormat {

struct MapSymbol {
  // As linked, e.g. "?Decompress@@YAI...", "_Z10DecompressPK...", "_DecompressPeimEntry".
  std::string Name;
  std::string PlainName;  // without decoration, e.g. "Decompress", "DecompressPeimEntry"
  uint64_t Address = 0;   // linked virtual address of its first byte
  // The symbol's value: the address, with bit 0 set for Thumb code (as a
  // pointer to the function holds it).
  uint64_t Value = 0;
  std::string Object;   // object file it came from
  bool Static = false;  // listed among the static (file-local) symbols (lld-link only)
};

struct LinkerMap {
  uint64_t PreferredBase = 0;      // lld-link's; ld.lld's: the page the image starts in
  uint64_t EntryAddress = 0;       // lld-link's; 0 from ld.lld, whose map does not name it
  std::vector<MapSymbol> Symbols;  // sorted by address

  // The first symbol whose plain name is PlainName, or null.
  const MapSymbol* Find(const std::string& PlainName) const;
  // The symbol at or below Address (for naming a code address), or null.
  const MapSymbol* Containing(uint64_t Address) const;
};

// The name without MSVC-style, Itanium C++ or cdecl decoration, and without
// its scope.
std::string PlainSymbolName(const std::string& Name);

bool ReadLinkerMap(const std::string& Path, LinkerMap& Map, std::string& Error);

// True when a plain name is one of the C library's block routines (memset,
// memcpy, memmove, memcmp) or a compiler's run-time helper (__aeabi_*,
// __udivdi3, __chkstk, ...): code the module must never call, whichever
// linker or object would provide it.
bool IsRuntimeLibraryName(const std::string& PlainName);

}  // namespace TeFormat

#endif  // TOVAN_LINKER_MAP_H_
