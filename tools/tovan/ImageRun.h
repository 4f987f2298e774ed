// SPDX-License-Identifier: BSD-2-Clause-Patent
// An --image run in a process of its own: the emulator library can abort,
// fault or hang on a damaged image, and none of that may end the tool. The
// child runs the image and sends back what it answered through a pipe.
#ifndef TOVAN_TOOL_IMAGE_RUN_H_
#define TOVAN_TOOL_IMAGE_RUN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/PeiEmulator.h"

namespace TovanTool {

// What the run answered, as far as the tool needs it.
struct ImageAnswer {
  bool Completed = false;  // every step ran without a fault
  bool TimedOut = false;   // a call into the image, or the whole run, ran out of time
  std::string Failure;     // why not, otherwise
  bool DecompressCalled = false;
  uint64_t Status = 0;  // Decompress's status in its 64-bit form
  std::vector<uint8_t> Output;
};

// Runs the whole Foundation's life for Section (load, entry, one
// Decompress) in a child process. A child that dies, or sends back less
// than a whole answer, gives a Failure naming how it ended and the last
// line it printed; one that outlives RunSeconds is killed (TimedOut).
ImageAnswer RunImageInChild(const std::string& ImagePath, const std::vector<uint8_t>& Section,
                            const PeiEmulator::EmulatorOptions& Options, unsigned RunSeconds);

}  // namespace TovanTool

#endif  // TOVAN_TOOL_IMAGE_RUN_H_
