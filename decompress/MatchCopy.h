// SPDX-License-Identifier: BSD-2-Clause-Patent
// Match copies: Length bytes from earlier output, a word at a time where
// the output around the match allows, byte by byte otherwise, so that a
// match may repeat bytes it has just written itself.
#ifndef TOVAN_DECOMPRESS_MATCH_COPY_H_
#define TOVAN_DECOMPRESS_MATCH_COPY_H_

#include "decompress/Words.h"

// Bytes behind a match that CopyFarMatch may write over and then restores.
constexpr UINTN FAR_COPY_SLACK = 2 * sizeof(UINTN);

// Copies a match of Length bytes (0 to 256) from Distance bytes back, when
// Distance is a word or more and FAR_COPY_SLACK bytes of output follow the
// match: two whole words, then more words while the match goes on, each
// reading bytes that lie before it. The words may pass the end of the
// match; the bytes there are loaded first and stored back last, so that no
// byte behind the match changes.
FAST_INLINE void CopyFarMatch(UINT8* To, UINTN Distance, UINT32 Length) {
  UINT8* const End = To + Length;
  const UINTN Behind = LoadWord(End);
  const UINTN FurtherBehind = LoadWord(End + sizeof(UINTN));
  const UINT8* From = To - Distance;
  StoreWord(To, LoadWord(From));
  StoreWord(To + sizeof(UINTN), LoadWord(From + sizeof(UINTN)));
  if (Length > FAR_COPY_SLACK) {
    To += FAR_COPY_SLACK;
    From += FAR_COPY_SLACK;
    do {
      StoreWord(To, LoadWord(From));
      To += sizeof(UINTN);
      From += sizeof(UINTN);
    } while (To < End);
  }
  StoreWord(End, Behind);
  StoreWord(End + sizeof(UINTN), FurtherBehind);
}

// Copies a match of Length bytes from Position + 1 bytes back to To, with
// Room bytes of output left there, and returns the bytes copied: Length,
// or Room when the match reaches the end of the output (the rest of it is
// dropped). With FAR_COPY_SLACK bytes to spare the copy goes by words:
// Stride, the smallest multiple of the distance that is a word or more,
// repeats the same bytes, so after the first Stride - distance bytes (none
// for a far match), copied one at a time, the rest is a far match from
// Stride bytes back. Otherwise it copies byte by byte.
FAST_INLINE UINT32 CopyMatchInline(UINT8* To, UINT32 Position, UINT32 Length, UINTN Room) {
  const UINT8* const From = To - Position - 1u;
  UINT32 Bytes = Length < Room ? Length : static_cast<UINT32>(Room);
  UINT32 Lead = Bytes;
  UINTN Stride = Position + 1u;
  if (Length + FAR_COPY_SLACK <= Room) {
    while (Stride < sizeof(UINTN)) {
      Stride += Position + 1u;
    }
    Lead = static_cast<UINT32>(Stride) - Position - 1u;
    Lead = Lead < Length ? Lead : Length;
  }
  for (UINT32 Index = 0; Index < Lead; Index++) {
    To[Index] = From[Index];
  }
  if (Lead != Bytes) {
    CopyFarMatch(To + Lead, Stride, Bytes - Lead);
  }
  return Bytes;
}

// CopyMatchInline as one routine, for the 32-bit builds and the rarer
// copies of the fast path.
DECODER_CALL UINT32 CopyMatch(UINT8* To, UINT32 Position, UINT32 Length, UINTN Room);

#endif  // TOVAN_DECOMPRESS_MATCH_COPY_H_
