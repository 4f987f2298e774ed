// Generated inputs shared by the round-trip and equivalence tests.
#ifndef TOVAN_TESTSUPPORT_INPUTS_H_
#define TOVAN_TESTSUPPORT_INPUTS_H_

#include <cstdint>
#include <random>
#include <vector>

namespace TestSupport {

// Size bytes from a fixed-seed generator: incompressible, and the same on every run.
inline std::vector<uint8_t> RandomBytes(size_t Size, uint32_t Seed) {
  std::mt19937 Generator(Seed);
  std::vector<uint8_t> Bytes(Size);
  for (uint8_t& Byte : Bytes) {
    Byte = static_cast<uint8_t>(Generator());
  }
  return Bytes;
}

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_INPUTS_H_
