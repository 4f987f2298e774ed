// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decode speed of our DecompressStream alone, on streams written by
// tovan_decode_bench --streams. Built twice, for x86-64 and for 32-bit x86
// (-m32), so that the two builds of the same decoder sources can be set side
// by side; it needs nothing but the decoder and the whole-file reader, both
// compiled into it, so the 32-bit build links no other library.
//
//   tovan_decode_streams[_m32] [--runs N] [--min-ms M] --streams DIR FILE...
//
// For each FILE it decodes DIR/<name of FILE>.tvn, checks the output against
// FILE and prints one line: name, bytes, MB/s of output (median of N samples).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/decode/Timing.h"
#include "decompress/Decompress.h"
#include "hostutil/Files.h"

namespace {

using namespace DecodeBench;

[[noreturn]] void Fail(const std::string& Message) {
  std::fprintf(stderr, "tovan_decode_streams: %s\n", Message.c_str());
  std::exit(1);
}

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
  std::printf("%-26s %10s %9s   (%d-bit build)\n", "file", "bytes", "MB/s",
              static_cast<int>(sizeof(void*) * 8));
  for (const std::string& Path : Files) {
    const std::string Name = BaseName(Path);
    std::vector<uint8_t> Original;
    std::vector<uint8_t> Stream;
    std::string Error;
    if (!TovanUtil::ReadWholeFile(Path, Original, Error) ||
        !TovanUtil::ReadWholeFile(StreamDirectory + "/" + Name + ".tvn", Stream, Error)) {
      Fail(Error);
    }
    if (Original.empty() || Stream.size() < STREAM_HEADER_SIZE) {
      Fail(Name + ": empty file or short stream");
    }
    std::vector<uint8_t> Output(Original.size());
    if (DecompressStream(Stream.data(), Output.data(), Scratch.get()) != EFI_SUCCESS ||
        Output != Original) {
      Fail(Name + ": the stream does not decode to the file");
    }
    auto Run = [&] {
      DecompressStream(Stream.data(), Output.data(), Scratch.get());
      KeepAlive(Output.data());
    };
    const uint64_t Repetitions = CalibrateRepetitions(Run, MinSeconds);
    std::vector<double> Samples;
    for (int Round = 0; Round < Runs; Round++) {
      Samples.push_back(TimeSample(Run, Repetitions));
    }
    std::printf("%-26s %10zu %9.1f\n", Name.c_str(), Original.size(),
                MegabytesPerSecond(Original.size(), Median(Samples)));
    std::fflush(stdout);
  }
  return 0;
}
