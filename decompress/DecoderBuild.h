// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which of the decoder's two builds this is, and the inlining and calling
// conventions of its routines: the lowest of the decoder's headers.
//
// The build is a property of the decoder target (tovan_add_decoder in
// cmake/Decoder.cmake), which puts TOVAN_DECODER_SPEED=0 or 1 on the
// command line of the decoder and of every program that links it. The
// size build is held to the images' tightest budgets; the speed build
// spends code bytes where they buy decoding speed. Both decode every stream
// alike, bit for bit, in every success and every failure, and the record
// (DECODER_SCRATCH) has the same layout in both.
#ifndef TOVAN_DECODER_BUILD_H_
#define TOVAN_DECODER_BUILD_H_

#if !defined(TOVAN_DECODER_SPEED)
#error "TOVAN_DECODER_SPEED is set by the decoder target: link one made by tovan_add_decoder"
#endif
constexpr bool SPEED_BUILD = TOVAN_DECODER_SPEED != 0;

// The fast path's helpers are inlined wherever they are used, and the few
// routines of its entry, exit and rare paths never, whatever the compiler
// would choose by itself for speed or size.
#define FAST_INLINE inline __attribute__((always_inline))
#define NOT_INLINE __attribute__((noinline))

// The routines that the decoder's files call in one another take their
// first arguments in registers on IA-32, as the compiler's own convention
// for a file's private routines does; the stack convention would cost the
// image a push at every call and a load in every routine.
#if defined(__i386__)
#define DECODER_CALL __attribute__((regparm(3)))
#else
#define DECODER_CALL
#endif

// Host programs on x86-64 Linux carry the speed build's fast path twice:
// once for any x86-64 CPU and once for those with BMI2, whose shifts take
// their count in any register and spare the moves to CL; the loader picks
// the one for the CPU at hand (an indirect function), so the decoder keeps
// no state of its own for the choice. Not under ThreadSanitizer, whose
// runtime is not up yet when the loader asks. The images are untouched.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVAN_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TOVAN_THREAD_SANITIZER 1
#endif
#if TOVAN_DECODER_SPEED && defined(__x86_64__) && defined(__linux__) && __STDC_HOSTED__ && \
    !defined(TOVAN_THREAD_SANITIZER)
#define FAST_PATH_CLONES __attribute__((target_clones("bmi2", "default")))
#else
#define FAST_PATH_CLONES
#endif

#endif  // TOVAN_DECODER_BUILD_H_
