// SPDX-License-Identifier: BSD-2-Clause-Patent
// A decoder record set up over a bitstream the way DecompressStream sets it
// up, for tests that drive single routines.
#ifndef TOVAN_TESTSUPPORT_SCRATCH_H_
#define TOVAN_TESTSUPPORT_SCRATCH_H_

#include <cstring>
#include <memory>
#include <vector>

#include "decompress/DecoderRoutines.h"

namespace TestSupport {

struct PrimedScratch {
  std::vector<uint8_t> Bitstream;
  std::unique_ptr<DECODER_SCRATCH> Record{new DECODER_SCRATCH};

  explicit PrimedScratch(std::vector<uint8_t> Bytes, bool Prime = true)
      : Bitstream(std::move(Bytes)) {
    std::memset(Record.get(), 0, sizeof(DECODER_SCRATCH));
    Record->SourceBase = Bitstream.data();
    Record->CompressedLeft = static_cast<UINT32>(Bitstream.size());
    Record->PositionCountBits = 4;
    if (Prime) {
      RefillBits(Record.get(), 32);
    }
  }
  DECODER_SCRATCH* operator->() { return Record.get(); }
  DECODER_SCRATCH* get() { return Record.get(); }
};

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_SCRATCH_H_
