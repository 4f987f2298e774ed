// SPDX-License-Identifier: BSD-2-Clause-Patent
// Length-limited Huffman code lengths and canonical code values.
#ifndef TOVAN_ENCODER_HUFFMAN_H_
#define TOVAN_ENCODER_HUFFMAN_H_

#include <cstdint>

namespace TovanEncoder {

// Code lengths of at most MaxLength bits with the least total cost
// sum(Frequencies[s] * Lengths[s]) for the symbols 0 to Count - 1 (Count at
// most 512). Symbols of frequency 0 get length 0. With fewer than two symbols
// in use every length is 0: such a set is written in single-symbol form.
// Needs 2^MaxLength >= the number of symbols in use.
void BuildCodeLengths(const uint32_t* Frequencies, unsigned Count, unsigned MaxLength,
                      uint8_t* Lengths);

// Canonical code values, right-aligned: by length, then by symbol. Symbols
// of length 0 get 0.
void AssignCanonicalCodes(const uint8_t* Lengths, unsigned Count, uint16_t* Codes);

}  // namespace TovanEncoder

#endif  // TOVAN_ENCODER_HUFFMAN_H_
