// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/common/ImageLocation.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

namespace ToolCommon {
namespace {

constexpr const char* IMAGE_FILE = "TovanDxeIplPeim.te";

// The folder of the build tree's images, below build/image/, per name.
struct BuildFolder {
  const char* Name;
  const char* Folder;
};
constexpr BuildFolder BUILD_FOLDERS[] = {{"ia32", ""}, {"x64", "X64/"}, {"aarch64", "AARCH64/"}};

std::string ProgramDirectory() {
  char Path[4096];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (Length <= 0) {
    return ".";
  }
  const std::string Self(Path, static_cast<size_t>(Length));
  const size_t Slash = Self.find_last_of('/');
  return Slash == std::string::npos ? "." : Self.substr(0, Slash);
}

}  // namespace

const char* const IMAGE_ARCHITECTURE_NAMES[3] = {"ia32", "x64", "aarch64"};

bool IsImageArchitectureName(const std::string& Name) {
  for (const char* Known : IMAGE_ARCHITECTURE_NAMES) {
    if (Name == Known) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> ImageCandidates(const std::string& Name) {
  const std::string Directory = ProgramDirectory();
  std::vector<std::string> Places = {Directory + "/../share/tovan/" + Name + "/" + IMAGE_FILE};
  for (const BuildFolder& Build : BUILD_FOLDERS) {
    if (Name == Build.Name) {
      Places.push_back(Directory + "/../image/" + Build.Folder + IMAGE_FILE);
    }
  }
  return Places;
}

std::string FindImage(const std::string& Name) {
  for (const std::string& Place : ImageCandidates(Name)) {
    if (access(Place.c_str(), R_OK) == 0) {
      char Resolved[PATH_MAX];
      return realpath(Place.c_str(), Resolved) != nullptr ? std::string(Resolved) : Place;
    }
  }
  return "";
}

}  // namespace ToolCommon
