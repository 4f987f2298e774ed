// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TE image in the emulated machine: mapped read and execute only, where
// its linked base puts it, after the checks a loader that runs images in
// place needs.
#include "emulator/Foundation.h"
#include "hostutil/Text.h"

namespace PeiEmulator {

using TovanUtil::Hex;

bool EmulatedFoundation::State::MapImage(const TeFormat::TeImage& Image) {
  const uint64_t Header = Image.HeaderAddress();
  const uint64_t End = Header + Image.Bytes.size();
  // The image must fit the address space where its base puts it.
  const uint64_t AddressLimit = Part->Info().WordBits == 32 ? 1ull << 32 : Layout().ArenaEnd;
  if (Image.Header.ImageBase % PAGE != 0 || End > AddressLimit) {
    Error = "the image's linked base " + Hex(Image.Header.ImageBase) + " is not a page-aligned " +
            std::to_string(Part->Info().WordBits) + "-bit address below " + Hex(AddressLimit);
    return false;
  }
  for (const TeFormat::TeSection& Section : Image.Sections) {
    if (Section.Writable()) {
      Error = "section " + Section.Name + " is writable";
      return false;
    }
    // Running in place needs each section's bytes where its RVA says.
    if (Section.SizeOfRawData != 0 &&
        Header + Section.FileOffset != Image.Header.ImageBase + Section.VirtualAddress) {
      Error = "section " + Section.Name + " does not lie at its RVA when the image runs in place";
      return false;
    }
    if (Section.VirtualSize > Section.SizeOfRawData) {
      Error = "section " + Section.Name + " has uninitialised data";
      return false;
    }
  }
  const TeFormat::TeSection* EntrySection = Image.SectionAt(Image.Header.AddressOfEntryPoint);
  if (EntrySection == nullptr || !EntrySection->Executable()) {
    Error = "the entry point lies in no executable section";
    return false;
  }
  const uint64_t MapStart = Header / PAGE * PAGE;
  const uint64_t MapLength = RoundUpToPage(End - MapStart);
  if (!Cpu.Map(MapStart, MapLength, UC_PROT_READ | UC_PROT_EXEC, "the image", Error)) {
    return false;
  }
  Cpu.Write(Header, Image.Bytes.data(), Image.Bytes.size());
  ImageStart = MapStart;
  ImageEnd = MapStart + MapLength;
  Entry = Image.EntryAddress();
  return true;
}

}  // namespace PeiEmulator
