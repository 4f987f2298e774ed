// SPDX-License-Identifier: BSD-2-Clause-Patent
// tovan-ffs IMAGE.te OUTPUT.ffs [--name UI-NAME] [--guid FILE-GUID] [-f]:
// packages the TE image as an FFS file of type PEIM (dependency expression
// TRUE, TE image, user-interface name), laid out for its linked address.
#include <cstdio>
#include <string>
#include <vector>

#include "hostutil/Files.h"
#include "teformat/TeImage.h"
#include "tools/common/Arguments.h"
#include "tools/common/ExitCodes.h"
#include "tools/common/GuardedMain.h"
#include "tools/common/OutputFile.h"
#include "tools/ffs/Ffs.h"

namespace {

using namespace ToolCommon;

// Runs straight through: parse the arguments, read the image, check that it is a TE image, wrap it
// with Ffs::MakePeimFile and write the result. Each step returns at its first failure, so the
// output is written only when all the earlier ones have succeeded. Arguments and file errors give
// EXIT_USAGE, an image that cannot be parsed or packaged EXIT_REFUSED.
constexpr const char* PROGRAM = "tovan-ffs";

int Main(int argc, char** argv) {
  CLI::App App(
      "Packages a TE image as an FFS file of type PEIM: dependency expression TRUE,\n"
      "the TE image and a user-interface name. The TE data lies at a file offset that\n"
      "agrees with the image's linked address modulo 8, so that a volume can hold the\n"
      "image where it runs (tovan-fv volume --base places it there).",
      PROGRAM);
  AddVersionFlag(App);
  std::string ImagePath;
  std::string OutputPath;
  std::string Name = "TovanDxeIplPeim";
  bool Force = false;
  // Holds the default until the --guid callback overwrites it during parsing.
  std::array<uint8_t, 16> Guid = Ffs::TOVAN_PEIM_FILE_GUID;
  App.add_option("IMAGE", ImagePath, "the TE image")->required();
  App.add_option("OUTPUT", OutputPath, "the FFS file to write")->required();
  App.add_option("--name", Name, "the user-interface name")->capture_default_str();
  App.add_option_function<std::string>(
         "--guid",
         [&Guid](const std::string& Text) {
           if (!Ffs::ParseGuid(Text, Guid)) {
             // Throwing makes a bad GUID a parsing error, so it is found before the image is read.
             throw CLI::ValidationError(
                 "--guid", Text + " is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
           }
         },
         "the file's GUID (default: the module's)")
      ->type_name("GUID");
  App.add_flag("-f,--force", Force, "replace OUTPUT if it exists");
  if (const std::optional<int> Code = ParseArguments(App, argc, argv)) {
    return *Code;
  }
  RemoveTemporaryFilesOnSignals();
  std::vector<uint8_t> Te;
  std::string Error;
  // The limit is fixed here; this tool has no option to raise it.
  if (!TovanUtil::ReadWholeFile(ImagePath, TovanUtil::IMAGE_READ_LIMIT, Te, Error)) {
    return ReportError(PROGRAM, EXIT_USAGE, Error);
  }
  TeFormat::TeImage Image;
  // Parsing serves as a check: Image is not used afterwards, and MakePeimFile gets the raw bytes
  // in Te.
  if (!TeFormat::ParseTeImage(Te, Image, Error)) {
    return ReportError(PROGRAM, EXIT_REFUSED, ImagePath + ": " + Error);
  }
  std::vector<uint8_t> File;
  if (!Ffs::MakePeimFile(Te, Name, Guid, File, Error)) {
    return ReportError(PROGRAM, EXIT_REFUSED, ImagePath + ": " + Error);
  }
  if (!WriteOutputFile(OutputPath, File, Force, Error)) {
    return ReportError(PROGRAM, EXIT_USAGE, Error);
  }
  return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) { return GuardedMain(PROGRAM, Main, argc, argv); }
