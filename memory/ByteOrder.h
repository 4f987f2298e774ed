// SPDX-License-Identifier: BSD-2-Clause-Patent
// Little-endian loads of header fields that need not be aligned, assembled
// byte by byte so that they are exact on any host and alias nothing.
#ifndef TOVAN_BYTE_ORDER_H_
#define TOVAN_BYTE_ORDER_H_

#include <stdint.h>

inline uint32_t ReadLittleEndian16(const uint8_t* Bytes) {
  return static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8;
}

inline uint32_t ReadLittleEndian24(const uint8_t* Bytes) {
  return ReadLittleEndian16(Bytes) | static_cast<uint32_t>(Bytes[2]) << 16;
}

inline uint32_t ReadLittleEndian32(const uint8_t* Bytes) {
  return ReadLittleEndian24(Bytes) | static_cast<uint32_t>(Bytes[3]) << 24;
}

inline uint64_t ReadLittleEndian64(const uint8_t* Bytes) {
  return ReadLittleEndian32(Bytes) | static_cast<uint64_t>(ReadLittleEndian32(Bytes + 4)) << 32;
}

#endif  // TOVAN_BYTE_ORDER_H_
