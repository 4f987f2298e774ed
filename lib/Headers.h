// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading section and stream headers for the library calls: the fields, the
// output size a decode would produce, and whether the declared sizes fit
// the bytes given.
#ifndef TOVAN_LIB_HEADERS_H_
#define TOVAN_LIB_HEADERS_H_

#include <cstddef>
#include <cstdint>

#include "decompress/Format.h"
#include "tovan/tovan.h"

namespace TovanLibrary {

// Fills Info from a bare stream; false when fewer than 8 bytes are given.
bool ReadStreamInfo(const uint8_t* Stream, size_t Size, tovan_info& Info);

// Fills Info from a section; false when the bytes do not hold its header.
bool ReadSectionInfo(const uint8_t* Section, size_t Size, tovan_info& Info);

// The section's own length as the module reads it (Size, or ExtendedSize),
// when the bytes hold the fields it comes from: 4 bytes, 8 for the extended
// form. The module reads nothing else before it knows the section covers
// its header.
bool ReadSectionLength(const uint8_t* Section, size_t Size, uint32_t& Length);

}  // namespace TovanLibrary

#endif  // TOVAN_LIB_HEADERS_H_
