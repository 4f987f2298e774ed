// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fixed-seed random inputs shared by the tests.
#ifndef TOVAN_TESTSUPPORT_INPUTS_H_
#define TOVAN_TESTSUPPORT_INPUTS_H_

#include <cstdint>
#include <random>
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

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_INPUTS_H_
