// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte copy and fill helpers shared by the module and the decoder.
//
// Each does nothing for a length or count of 0. They are written as plain
// loops so that the freestanding image needs no runtime library.
#ifndef TOVAN_MEMORY_HELPERS_H_
#define TOVAN_MEMORY_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

// Copies Length bytes. Overlapping runs are handled as memmove does:
//
//   Source >= Destination, or no overlap: forward, first byte first
//        D[0..L)  <-  S[0..L)          S: ....[=====]
//                                      D: ..[=====]....
//
//   Destination inside (Source, Source + Length): backward, one byte at a
//   time from the last, so that no source byte is overwritten before it is read
//                                      S: ..[=====]....
//                                      D: ....[=====]..
//
// Destination == Source copies nothing.
void CopyBuffer(void* Destination, const void* Source, size_t Length);

// Sets Length bytes to Value.
void FillBuffer(void* Buffer, size_t Length, uint8_t Value);

// Sets Count 16-bit entries to Value.
void FillBuffer16(uint16_t* Buffer, size_t Count, uint16_t Value);

// FillBuffer with 0.
void ZeroBuffer(void* Buffer, size_t Length);

#endif  // TOVAN_MEMORY_HELPERS_H_
