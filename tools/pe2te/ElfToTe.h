// SPDX-License-Identifier: BSD-2-Clause-Patent
// ELF to TE conversion for images that run in place (host only).
#ifndef TOVAN_ELF_TO_TE_H_
#define TOVAN_ELF_TO_TE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ElfToTe {

// Bytes at the start of the load segment that the linker leaves as zeros for
// the TE header and its one section header: the converter writes both
// there, so the code behind them stays at its linked addresses. The image
// is based at the page the segment starts in; the segment's offset in that
// page is room for what lies in front of the TE header (a PE image's
// stripped headers, a firmware volume's and file's headers).
constexpr uint32_t TE_HEADERS_BYTES = 80;

// True when the file starts with the ELF magic.
bool IsElf(const std::vector<uint8_t>& Bytes);

// Converts a little-endian ELF executable of one of the module's
// architectures (e_machine and class as in the architecture table), linked
// by ld.lld at a fixed base, into a TE image. Accepts only what a PEIM that
// runs in place can be: exactly one read-execute load segment, starting
// with TE_HEADERS_BYTES zero bytes, holding all it
// needs in the file (no uninitialised data); no writable segment or
// section, no dynamic linking (interpreter, dynamic section or symbols,
// thread-local storage), no relocation that a loader would have to apply
// (relocation sections are accepted only for sections that are not
// loaded), and an entry point inside the code. On a machine whose code
// addresses carry the Thumb bit, the entry must have it, and keeps it in
// the TE header. Anything else, or anything not understood, is refused:
// false, with a message in Error.
bool Convert(const std::vector<uint8_t>& Elf, std::vector<uint8_t>& Te, std::string& Error);

}  // namespace ElfToTe

#endif  // TOVAN_ELF_TO_TE_H_
