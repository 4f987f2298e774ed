// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the host stand-in for the PEI Foundation (host/) and the emulated
// Foundations (emulator/) do alike, so that a run of the module on the host
// and a run of an image show the same memory.
#ifndef TOVAN_STAND_IN_H_
#define TOVAN_STAND_IN_H_

#include <stdint.h>

namespace StandIn {

// Fresh pages are filled with this, so that nothing can rely on them being zero.
constexpr uint8_t POISON_BYTE = 0xA5;
// Pages outstanding at most (1 GiB), so that a huge request fails cleanly.
constexpr uint32_t DEFAULT_PAGE_LIMIT = 1u << 18;
// Written into Memory by a failed allocation, to show that callers ignore it.
constexpr uint64_t FAILED_ALLOCATION_ADDRESS = 0xDEAD0000u;

}  // namespace StandIn

#endif  // TOVAN_STAND_IN_H_
