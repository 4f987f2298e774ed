// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan-pe2te IN OUT.te: converts a PE32 or PE32+ image (lld-link) or an ELF
// executable (ld.lld) that runs in place into a TE image, or explains why it
// cannot. The input's own magic tells the two apart.
#include <cstdio>
#include <string>
#include <vector>

#include "hostutil/Files.h"
#include "tools/common/CommandLine.h"
#include "tools/common/ExitCodes.h"
#include "tools/pe2te/ElfToTe.h"
#include "tools/pe2te/PeToTe.h"

int main(int argc, char** argv) {
  using namespace ToolCommon;
  CLI::App App(
      "Converts a PE32 or PE32+ image, or an ELF executable linked at a fixed base, that runs "
      "in place into a TE image.",
      "tovan-pe2te");
  AddVersionFlag(App);
  std::string InputPath;
  std::string OutputPath;
  App.add_option("INPUT", InputPath, "the PE32 or PE32+ image (.efi) or the ELF executable")
      ->required();
  App.add_option("OUTPUT", OutputPath, "the TE image to write")->required();
  if (const std::optional<int> Code = ParseArguments(App, argc, argv)) {
    return *Code;
  }
  std::vector<uint8_t> Linked;
  std::string Error;
  if (!TovanUtil::ReadWholeFile(InputPath, Linked, Error)) {
    std::fprintf(stderr, "tovan-pe2te: %s\n", Error.c_str());
    return EXIT_USAGE;
  }
  std::vector<uint8_t> Te;
  const bool Converted = ElfToTe::IsElf(Linked) ? ElfToTe::Convert(Linked, Te, Error)
                                                : PeToTe::Convert(Linked, Te, Error);
  if (!Converted) {
    std::fprintf(stderr, "tovan-pe2te: %s: %s\n", InputPath.c_str(), Error.c_str());
    return EXIT_REFUSED;
  }
  if (!TovanUtil::WriteWholeFile(OutputPath, Te, Error)) {
    std::fprintf(stderr, "tovan-pe2te: %s\n", Error.c_str());
    std::remove(OutputPath.c_str());
    return EXIT_USAGE;
  }
  return EXIT_DONE;
}
