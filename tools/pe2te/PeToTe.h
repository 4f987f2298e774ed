// SPDX-License-Identifier: BSD-2-Clause-Patent
// PE to TE conversion for images that run in place (host only).
#ifndef TOVAN_PE_TO_TE_H_
#define TOVAN_PE_TO_TE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace PeToTe {

// Converts a PE image (PE32 or PE32+, as its optional header's Magic says)
// of one of the module's architectures into a TE image. Accepts only what a
// PEIM that runs in place at its linked base can be: one read-only
// executable section whose file offset equals its RVA, no writable section,
// no base relocations, no imports or other data directories, no
// uninitialised data. (Machines that lld-link cannot link for a fixed
// address are linked by ld.lld and converted from ELF: ElfToTe.h.)
// Anything else, or anything not understood, is refused: false, with a
// message in Error.
bool Convert(const std::vector<uint8_t>& Pe, std::vector<uint8_t>& Te, std::string& Error);

}  // namespace PeToTe

#endif  // TOVAN_PE_TO_TE_H_
