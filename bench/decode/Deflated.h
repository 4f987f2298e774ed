// SPDX-License-Identifier: BSD-2-Clause-Patent
// The peer's input of the decode benchmarks: data deflated by libdeflate at
// its best level, which both benchmarks decode beside ours.
#ifndef TOVAN_BENCH_DEFLATED_H_
#define TOVAN_BENCH_DEFLATED_H_

#include <libdeflate.h>

#include <cstdint>
#include <vector>

namespace DecodeBench {

// Data deflated at level 12; empty when libdeflate fails.
inline std::vector<uint8_t> LibdeflateCompress(const std::vector<uint8_t>& Data) {
  libdeflate_compressor* Compressor = libdeflate_alloc_compressor(12);
  if (Compressor == nullptr) {
    return {};
  }
  std::vector<uint8_t> Out(libdeflate_deflate_compress_bound(Compressor, Data.size()));
  Out.resize(
      libdeflate_deflate_compress(Compressor, Data.data(), Data.size(), Out.data(), Out.size()));
  libdeflate_free_compressor(Compressor);
  return Out;
}

}  // namespace DecodeBench

#endif  // TOVAN_BENCH_DEFLATED_H_
