// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan-pe2te IN OUT.te: converts a PE32 or PE32+ image (lld-link) or an ELF
// executable (ld.lld) that runs in place into a TE image, or explains why it
// cannot. The input's own magic tells the two apart.
#include <cstdio>
#include <string>
#include <vector>

#include "hostutil/Files.h"
#include "tools/common/Arguments.h"
#include "tools/common/ExitCodes.h"
#include "tools/common/GuardedMain.h"
#include "tools/pe2te/ElfToTe.h"
#include "tools/pe2te/PeToTe.h"

namespace {

using namespace ToolCommon;

constexpr const char* PROGRAM = "tovan-pe2te";

int Main(int argc, char** argv) {
  CLI::App App(
      "Converts a PE32 or PE32+ image, or an ELF executable linked at a fixed base, that runs "
      "in place into a TE image.",
      PROGRAM);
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
  if (!TovanUtil::ReadWholeFile(InputPath, TovanUtil::IMAGE_READ_LIMIT, Linked, Error)) {
    return ReportError(PROGRAM, EXIT_USAGE, Error);
  }
  std::vector<uint8_t> Te;
  const bool Converted = ElfToTe::IsElf(Linked) ? ElfToTe::Convert(Linked, Te, Error)
                                                : PeToTe::Convert(Linked, Te, Error);
  if (!Converted) {
    return ReportError(PROGRAM, EXIT_REFUSED, InputPath + ": " + Error);
  }
  if (!TovanUtil::WriteWholeFile(OutputPath, Te, Error)) {
    std::remove(OutputPath.c_str());
    return ReportError(PROGRAM, EXIT_USAGE, Error);
  }
  return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) { return GuardedMain(PROGRAM, Main, argc, argv); }
