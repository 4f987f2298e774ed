// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which of the decoder's two builds this is, chosen by the build system on
// the compiler's command line: the size build, the images' default, held to
// the images' tightest budgets; or the speed build (TOVAN_DECODER_SPEED=1),
// which the host programs take and an image may choose, and which spends
// code bytes where they buy decoding speed. TOVAN_DECODER_SIZE=1 asks for
// the size build whatever else is defined, for the size-build programs of a
// host build that otherwise takes the speed build. Both builds decode every
// stream alike, bit for bit, in every success and every failure, and the
// record (DECODER_SCRATCH) has the same layout in both.
#ifndef TOVAN_DECODER_BUILD_H_
#define TOVAN_DECODER_BUILD_H_

#if defined(TOVAN_DECODER_SIZE) && TOVAN_DECODER_SIZE
constexpr bool SPEED_BUILD = false;
#elif defined(TOVAN_DECODER_SPEED) && TOVAN_DECODER_SPEED
constexpr bool SPEED_BUILD = true;
#else
constexpr bool SPEED_BUILD = false;
#endif

#endif  // TOVAN_DECODER_BUILD_H_
