// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decode speed of one build of our DecompressStream, side by side in one
// process with libdeflate built or shipped for the same target, on streams
// written by tovan_decode_bench --streams. The decoder and the whole-file
// reader are compiled into it, so that a 32-bit build links no other library
// of ours; CMake builds it once per target, flags and decoder build.
//
//   tovan_decode_streams_* [--runs N] [--min-ms M] --streams DIR FILE...
//
// For each FILE it decodes DIR/<name of FILE>.tvn (ours) and, when built
// with a peer (TOVAN_BENCH_PEER), DIR/<name of FILE>.ldf (raw DEFLATE),
// checks both outputs against FILE and prints one line: name, bytes, MB/s of
// output of ours and of the peer (0 without one), each the median of N
// samples; the two take turns within each round.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/decode/Timing.h"
#include "decompress/Decompress.h"
#include "hostutil/Files.h"

#if TOVAN_BENCH_PEER
#include <libdeflate.h>
#endif

#ifndef TOVAN_BENCH_LABEL
#define TOVAN_BENCH_LABEL "ours"
#endif

namespace {

using namespace DecodeBench;

[[noreturn]] void Fail(const std::string& Message) {
  std::fprintf(stderr, "tovan_decode_streams: %s\n", Message.c_str());
  std::exit(1);
}

#if TOVAN_BENCH_PEER
struct Peer {
  libdeflate_decompressor* Decompressor = libdeflate_alloc_decompressor();
  ~Peer() { libdeflate_free_decompressor(Decompressor); }
  bool Run(const std::vector<uint8_t>& Packed, std::vector<uint8_t>& Output) const {
    size_t Actual = 0;
    return libdeflate_deflate_decompress(Decompressor, Packed.data(), Packed.size(), Output.data(),
                                         Output.size(), &Actual) == LIBDEFLATE_SUCCESS &&
           Actual == Output.size();
  }
};
#else
struct Peer {
  void* Decompressor = &Decompressor;
  bool Run(const std::vector<uint8_t>&, std::vector<uint8_t>&) const { return true; }
};
#endif

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  int Runs = 7;
  double MinSeconds = 0.05;
  std::string StreamDirectory;
  std::vector<std::string> Files;
  for (int Index = 1; Index < ArgumentCount; Index++) {
    const std::string Argument = Arguments[Index];
    const bool HasValue = Index + 1 < ArgumentCount;
    if (Argument == "--runs" && HasValue) {
      Runs = std::atoi(Arguments[++Index]);
    } else if (Argument == "--min-ms" && HasValue) {
      MinSeconds = std::atof(Arguments[++Index]) / 1000.0;
    } else if (Argument == "--streams" && HasValue) {
      StreamDirectory = Arguments[++Index];
    } else if (!Argument.empty() && Argument[0] == '-') {
      Files.clear();
      break;
    } else {
      Files.push_back(Argument);
    }
  }
  if (Runs < 1 || MinSeconds <= 0 || StreamDirectory.empty() || Files.empty()) {
    Fail("usage: tovan_decode_streams [--runs N] [--min-ms M] --streams DIR FILE...");
  }

  std::unique_ptr<DECODER_SCRATCH> Scratch(new DECODER_SCRATCH);
  const Peer Deflate;
  if (Deflate.Decompressor == nullptr) {
    Fail("libdeflate_alloc_decompressor failed");
  }
  std::printf("%-26s %10s %9s %9s   (%s, %d-bit)\n", "file", "bytes", "MB/s", "peer",
              TOVAN_BENCH_LABEL, static_cast<int>(sizeof(void*) * 8));
  for (const std::string& Path : Files) {
    const std::string Name = BaseName(Path);
    std::vector<uint8_t> Original;
    std::vector<uint8_t> Stream;
    std::vector<uint8_t> Packed;
    std::string Error;
    if (!TovanUtil::ReadWholeFile(Path, TovanUtil::DATA_READ_LIMIT, Original, Error) ||
        !TovanUtil::ReadWholeFile(StreamDirectory + "/" + Name + ".tvn", TovanUtil::DATA_READ_LIMIT,
                                  Stream, Error) ||
        (TOVAN_BENCH_PEER &&
         !TovanUtil::ReadWholeFile(StreamDirectory + "/" + Name + ".ldf",
                                   TovanUtil::DATA_READ_LIMIT, Packed, Error))) {
      Fail(Error);
    }
    if (Original.empty() || Stream.size() < STREAM_HEADER_SIZE) {
      Fail(Name + ": empty file or short stream");
    }
    std::vector<uint8_t> Output(Original.size());
    const STREAM_SIZES Sizes = ReadStreamSizes(Stream.data());
    if (DecompressStream(Stream.data(), Sizes.CompressedSize, Output.data(), Sizes.DecodedSize,
                         Scratch.get()) != EFI_SUCCESS ||
        Output != Original) {
      Fail(Name + ": the stream does not decode to the file");
    }
    std::vector<uint8_t> PeerOutput(Original.size());
    if (!Deflate.Run(Packed, PeerOutput) || (TOVAN_BENCH_PEER && PeerOutput != Original)) {
      Fail(Name + ": the peer does not decode its stream to the file");
    }
    auto RunOurs = [&] {
      DecompressStream(Stream.data(), Sizes.CompressedSize, Output.data(), Sizes.DecodedSize,
                       Scratch.get());
      KeepAlive(Output.data());
    };
    auto RunPeer = [&] {
      Deflate.Run(Packed, PeerOutput);
      KeepAlive(PeerOutput.data());
    };
    const uint64_t Repetitions = CalibrateRepetitions(RunOurs, MinSeconds);
    const uint64_t PeerRepetitions =
        TOVAN_BENCH_PEER ? CalibrateRepetitions(RunPeer, MinSeconds) : 0;
    std::vector<double> Samples;
    std::vector<double> PeerSamples;
    for (int Round = 0; Round < Runs; Round++) {
      Samples.push_back(TimeSample(RunOurs, Repetitions));
      if (TOVAN_BENCH_PEER) {
        PeerSamples.push_back(TimeSample(RunPeer, PeerRepetitions));
      }
    }
    std::printf("%-26s %10zu %9.1f %9.1f\n", Name.c_str(), Original.size(),
                MegabytesPerSecond(Original.size(), Median(Samples)),
                TOVAN_BENCH_PEER ? MegabytesPerSecond(Original.size(), Median(PeerSamples)) : 0.0);
    std::fflush(stdout);
  }
  return 0;
}
