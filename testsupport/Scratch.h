// SPDX-License-Identifier: BSD-2-Clause-Patent
// A DECODER_SCRATCH set up over a bitstream by the decoder's own
// InitDecoderRecord and primed, for tests that drive single routines.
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

  // No output: the routines driven this way write none.
  explicit PrimedScratch(std::vector<uint8_t> Bytes) : Bitstream(std::move(Bytes)) {
    InitDecoderRecord(Record.get(), Bitstream.data(), static_cast<UINT32>(Bitstream.size()),
                      nullptr, 0);
    RefillBits(Record.get(), 32);
  }
  DECODER_SCRATCH* operator->() { return Record.get(); }
  DECODER_SCRATCH* get() { return Record.get(); }
};

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_SCRATCH_H_
