// tovan-ffs IMAGE.te OUTPUT.ffs [--name UI-NAME] [--guid FILE-GUID]: packages
// the TE image as an FFS file of type PEIM (dependency expression TRUE, TE
// image, user-interface name).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "teformat/TeImage.h"
#include "hostutil/Files.h"
#include "tools/ffs/Ffs.h"

int main(int argc, char** argv) {
  std::vector<std::string> Paths;
  std::string Name = "TovanDxeIplPeim";
  std::array<uint8_t, 16> Guid = Ffs::TOVAN_PEIM_FILE_GUID;
  for (int Index = 1; Index < argc; Index++) {
    const std::string Arg = argv[Index];
    if (Arg == "--name" && Index + 1 < argc) {
      Name = argv[++Index];
    } else if (Arg == "--guid" && Index + 1 < argc) {
      if (!Ffs::ParseGuid(argv[++Index], Guid)) {
        std::fprintf(stderr, "ffs: %s is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)\n",
                     argv[Index]);
        return 2;
      }
    } else {
      Paths.push_back(Arg);
    }
  }
  if (Paths.size() != 2) {
    std::fprintf(stderr, "usage: %s IMAGE.te OUTPUT.ffs [--name UI-NAME] [--guid FILE-GUID]\n",
                 argv[0]);
    return 2;
  }
  std::vector<uint8_t> Te;
  std::string Error;
  TeFormat::TeImage Image;
  if (!TovanUtil::ReadWholeFile(Paths[0], Te, Error) || !TeFormat::ParseTeImage(Te, Image, Error)) {
    std::fprintf(stderr, "ffs: %s: %s\n", Paths[0].c_str(), Error.c_str());
    return 1;
  }
  std::vector<uint8_t> File;
  if (!Ffs::MakePeimFile(Te, Name, Guid, File, Error)) {
    std::fprintf(stderr, "ffs: %s\n", Error.c_str());
    return 1;
  }
  if (!TovanUtil::WriteWholeFile(Paths[1], File, Error)) {
    std::fprintf(stderr, "ffs: %s\n", Error.c_str());
    std::remove(Paths[1].c_str());
    return 1;
  }
  return 0;
}
