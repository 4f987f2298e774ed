// tovan-pe2te IN.efi OUT.te: converts a PE32 or PE32+ image that runs in place into a
// TE image, or explains why it cannot.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "teformat/TeImage.h"
#include "hostutil/Files.h"
#include "tools/pe2te/PeToTe.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.efi OUTPUT.te\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> Pe;
  std::string Error;
  if (!TovanUtil::ReadWholeFile(argv[1], Pe, Error)) {
    std::fprintf(stderr, "pe2te: %s\n", Error.c_str());
    return 1;
  }
  std::vector<uint8_t> Te;
  if (!PeToTe::Convert(Pe, Te, Error)) {
    std::fprintf(stderr, "pe2te: %s: %s\n", argv[1], Error.c_str());
    return 1;
  }
  if (!TovanUtil::WriteWholeFile(argv[2], Te, Error)) {
    std::fprintf(stderr, "pe2te: %s\n", Error.c_str());
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
