// PE32 to TE conversion for images that run in place (host only).
#ifndef TOVAN_PE_TO_TE_H_
#define TOVAN_PE_TO_TE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace PeToTe {

// Converts an IA-32 PE32 image into a TE image. Accepts only what a PEIM
// that runs in place at its linked base can be: no writable section, no base
// relocations, no imports or other data directories, no uninitialised data,
// and every section's file offset equal to its RVA. Anything else, or
// anything not understood, is refused: false, with a message in Error.
bool Convert(const std::vector<uint8_t>& Pe, std::vector<uint8_t>& Te, std::string& Error);

}  // namespace PeToTe

#endif  // TOVAN_PE_TO_TE_H_
