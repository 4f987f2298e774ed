// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/common/ImageLocation.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "TovanArchitectures.h"

namespace ToolCommon {
namespace {

constexpr const char* IMAGE_FILE = "TovanDxeIplPeim.te";

// The match is exact, case included. The result points into the architecture table itself, so the
// caller must not free it; an unknown name gives nullptr.
const TovanArchitectures::Architecture* ArchitectureNamed(const std::string& Name) {
  for (const TovanArchitectures::Architecture& Row : TovanArchitectures::ARCHITECTURES) {
    if (Name == Row.InstallName) {
      return &Row;
    }
  }
  return nullptr;
}

std::string ProgramDirectory() {
  char Path[4096];
  // readlink does not end the path with a null byte, so the string is built from the returned
  // length.
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  // Without a usable link the candidates are looked for relative to the current directory.
  if (Length <= 0) {
    return ".";
  }
  const std::string Self(Path, static_cast<size_t>(Length));
  const size_t Slash = Self.find_last_of('/');
  return Slash == std::string::npos ? "." : Self.substr(0, Slash);
}

}  // namespace

bool IsImageArchitectureName(const std::string& Name) { return ArchitectureNamed(Name) != nullptr; }

std::vector<std::string> ImageCandidates(const std::string& Name) {
  const std::string Directory = ProgramDirectory();
  // This place is listed even for a name outside the table. For a program in /usr/bin and "x64" it
  // is /usr/bin/../share/tovan/x64/TovanDxeIplPeim.te.
  std::vector<std::string> Places = {Directory + "/../share/tovan/" + Name + "/" + IMAGE_FILE};
  if (const TovanArchitectures::Architecture* Row = ArchitectureNamed(Name)) {
    Places.push_back(Directory + "/../image/" + Row->ImageStem + ".te");
  }
  return Places;
}

std::string FindImage(const std::string& Name) {
  for (const std::string& Place : ImageCandidates(Name)) {
    if (access(Place.c_str(), R_OK) == 0) {
      char Resolved[PATH_MAX];
      // Resolves the ".." and any links for a plain path; if that fails, the candidate is returned
      // as it stands.
      return realpath(Place.c_str(), Resolved) != nullptr ? std::string(Resolved) : Place;
    }
  }
  return "";
}

namespace {

// Field selects the column of the table to list, so both name lists share this loop and keep the
// table's order.
std::string Listed(const char* TovanArchitectures::Architecture::*Field) {
  std::string Text;
  const size_t Count = TovanArchitectures::ARCHITECTURE_COUNT;
  for (size_t Index = 0; Index < Count; Index++) {
    if (Index != 0) {
      // The last entry is joined with " or ", the ones between with a comma: three rows read "a, b
      // or c".
      Text += Index + 1 == Count ? " or " : ", ";
    }
    Text += TovanArchitectures::ARCHITECTURES[Index].*Field;
  }
  return Text;
}

}  // namespace

std::string ImageArchitectureNames() {
  return Listed(&TovanArchitectures::Architecture::InstallName);
}
std::string ArchitectureNames() { return Listed(&TovanArchitectures::Architecture::Name); }

}  // namespace ToolCommon
