// The ways `tovan decompress` can decode its input. Each takes the whole
// input and returns a status with the decoded bytes; adding another (for
// example the IA-32 image in an emulator) means adding one more function of
// the same shape.
#ifndef TOVAN_TOOL_BACKENDS_H_
#define TOVAN_TOOL_BACKENDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TovanPiTypes.h"

namespace TovanTool {

struct DecodeOutcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Output;  // the reported bytes, on success
  std::string Detail;           // what refused it, on failure
  bool ImageFault = false;      // the emulated image did not run to its return
};

// A section decoder: the section's bytes in, the outcome out. The caller
// has already checked that the section's declared size fits the bytes. A
// backend that needs more (an image path, say) captures it.
using SectionBackend = std::function<DecodeOutcome(const std::vector<uint8_t>& Section)>;

// The module's own Decompress, run on the host through the PEI stand-in.
DecodeOutcome DecodeSectionWithHostModule(const std::vector<uint8_t>& Section);

// The IA-32 image at ImagePath, run in the emulated PEI Foundation: its
// entry point installs the PPI, then its Decompress serves the section.
SectionBackend ImageBackend(const std::string& ImagePath);

// DecompressStream on a bare stream (8-byte header, bitstream); the caller
// has checked that CompressedSize fits the bytes.
DecodeOutcome DecodeRawStream(const std::vector<uint8_t>& Stream);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_BACKENDS_H_
