// SPDX-License-Identifier: BSD-2-Clause-Patent
// The out-of-line match copy, shared by both paths where inlining it does
// not pay.
#include "decompress/MatchCopy.h"

NOT_INLINE UINT32 CopyMatch(UINT8* To, UINT32 Position, UINT32 Length, UINTN Room) {
  return CopyMatchInline(To, Position, Length, Room);
}
