// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fixed-seed random inputs shared by the tests.
#ifndef TOVAN_TESTSUPPORT_RANDOM_INPUTS_H_
#define TOVAN_TESTSUPPORT_RANDOM_INPUTS_H_

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace TestSupport {

// std::mt19937 with the same sequence, but a 32-bit result type on every
// host, so that Random() % N stays 32-bit where std::mt19937 gives a long.
using Random32 =
    std::mersenne_twister_engine<uint32_t, 32, 624, 397, 31, 0x9908B0DFu, 11, 0xFFFFFFFFu, 7,
                                 0x9D2C5680u, 15, 0xEFC60000u, 18, 1812433253u>;
static_assert(std::is_same<Random32::result_type, uint32_t>::value, "");

// Size bytes from a fixed-seed generator: incompressible, and the same on every run.
inline std::vector<uint8_t> RandomBytes(size_t Size, uint32_t Seed) {
  Random32 Generator(Seed);
  std::vector<uint8_t> Bytes(Size);
  for (uint8_t& Byte : Bytes) {
    Byte = static_cast<uint8_t>(Generator());
  }
  return Bytes;
}

// Compressible inputs of three kinds of text, each the same on every run.

// Words of a firmware log ("PEI ", "section ", "0x1A36E4E7 ", "\n", ...),
// drawn at random, cut at Size.
inline std::vector<uint8_t> FirmwareWordText(size_t Size, uint32_t Seed) {
  static const char* const Words[] = {"PEI ",         "module ", "section ",    "decompress ",
                                      "firmware ",    "volume ", "0x1A36E4E7 ", "\n",
                                      "EFI_SUCCESS ", "page "};
  Random32 Random(Seed);
  std::vector<uint8_t> Data;
  while (Data.size() < Size) {
    const char* Word = Words[Random() % 10];
    for (const char* At = Word; *At != 0 && Data.size() < Size; At++) {
      Data.push_back(static_cast<uint8_t>(*At));
    }
  }
  return Data;
}

// Sentences of 24 English words, with commas, full stops and line ends.
inline std::vector<uint8_t> SentenceText(size_t Size, uint32_t Seed) {
  static const char* const WORDS[] = {"the",     "decoder", "reads",  "a",      "block",  "of",
                                      "symbols", "and",     "writes", "bytes",  "into",   "its",
                                      "output",  "buffer",  "while",  "every",  "match",  "copies",
                                      "earlier", "data",    "from",   "window", "header", "set"};
  Random32 Generator(Seed);
  std::string Text;
  while (Text.size() < Size) {
    Text += WORDS[Generator() % (sizeof(WORDS) / sizeof(WORDS[0]))];
    const uint32_t Mark = Generator() % 16;
    Text += Mark == 0 ? ".\n" : Mark == 1 ? ", " : " ";
  }
  Text.resize(Size);
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

// Lower-case letters, three in four of them (after the first 64 bytes) a
// copy of one up to 60 bytes back, so that the encoder finds short matches.
inline std::vector<uint8_t> LetterRepeats(size_t Size, uint32_t Seed) {
  const std::vector<uint8_t> Noise = RandomBytes(Size, Seed);
  std::vector<uint8_t> Data(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Data[Index] = Index > 64 && Noise[Index] % 4 != 0
                      ? Data[Index - 1 - Noise[Index] % 60]
                      : static_cast<uint8_t>('a' + Noise[Index] % 26);
  }
  return Data;
}

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_RANDOM_INPUTS_H_
