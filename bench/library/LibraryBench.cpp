// SPDX-License-Identifier: BSD-2-Clause-Patent
// The library's decompression calls side by side with libdeflate, on the
// same content, in one run:
//
//   tovan_library_bench [--runs N] [--min-ms M] FILE...
//
// Each file is packed by the library (best level) as a bare stream and as a
// section, and by libdeflate (level 12) as raw DEFLATE. Timed in turns, each
// call decoding the whole file: libdeflate into a buffer; tovan_decompress
// into the caller's buffer and tovan_decompress_alloc; the same two for the
// section; and the section calls' private copy of their input on its own
// (an allocation and a copy of the section's bytes). Every output is checked
// against the file before it is timed. Figures are MB/s of output per
// second of the thread's CPU time, the median of N samples of at least M ms;
// the ratios divide speeds (/ldf) or times (section/bare: the section call's
// time over the bare stream call's; copy%: the copy's time in % of the
// section call's).
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/decode/Deflated.h"
#include "bench/decode/Timing.h"
#include "tovan/tovan.h"

namespace {

using namespace DecodeBench;
using Bytes = std::vector<uint8_t>;

struct Options {
  int Runs = 7;
  double MinSeconds = 0.02;
  std::vector<std::string> Files;
};

enum Call { LIBDEFLATE, STREAM, STREAM_ALLOC, SECTION, SECTION_ALLOC, SECTION_COPY, CALL_COUNT };
const char* const CALL_NAMES[CALL_COUNT] = {"libdeflate",
                                            "tovan_decompress",
                                            "tovan_decompress_alloc",
                                            "tovan_decompress_section",
                                            "tovan_decompress_section_alloc",
                                            "section copy"};

[[noreturn]] void Fail(const std::string& Message) {
  std::fprintf(stderr, "tovan_library_bench: %s\n", Message.c_str());
  std::exit(1);
}

const char* const USAGE = "usage: tovan_library_bench [--runs N] [--min-ms M] FILE...";

Options ParseOptions(int ArgumentCount, char** Arguments) {
  Options Parsed;
  for (int Index = 1; Index < ArgumentCount; Index++) {
    const std::string Argument = Arguments[Index];
    const bool HasValue = Index + 1 < ArgumentCount;
    if (Argument == "--runs" && HasValue) {
      Parsed.Runs = std::atoi(Arguments[++Index]);
    } else if (Argument == "--min-ms" && HasValue) {
      Parsed.MinSeconds = std::atof(Arguments[++Index]) / 1000.0;
    } else if (!Argument.empty() && Argument[0] == '-') {
      Fail(USAGE);
    } else {
      Parsed.Files.push_back(Argument);
    }
  }
  if (Parsed.Runs < 1 || Parsed.MinSeconds <= 0 || Parsed.Files.empty()) {
    Fail(USAGE);
  }
  return Parsed;
}

Bytes ReadFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    Fail("cannot read " + Path);
  }
  return Bytes(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

Bytes Pack(const Bytes& Data, bool Section) {
  const size_t Bound =
      Section ? tovan_compress_section_bound(Data.size()) : tovan_compress_bound(Data.size());
  Bytes Out(Bound);
  size_t Size = 0;
  const tovan_result Result = Section
                                  ? tovan_compress_section(Data.data(), Data.size(), Out.data(),
                                                           Out.size(), &Size, TOVAN_LEVEL_BEST, 0)
                                  : tovan_compress(Data.data(), Data.size(), Out.data(), Out.size(),
                                                   &Size, TOVAN_LEVEL_BEST);
  if (Result != TOVAN_OK) {
    Fail(std::string("compression failed: ") + tovan_result_string(Result));
  }
  Out.resize(Size);
  return Out;
}

class CallSet {
 public:
  explicit CallSet(const Bytes& Original)
      : Original_(Original),
        Stream_(Pack(Original, false)),
        Section_(Pack(Original, true)),
        Deflate_(LibdeflateCompress(Original)),
        Output_(Original.size() + 1) {
    if (Deflate_.empty()) {
      Fail("libdeflate compression failed");
    }
    Decompressor_ = libdeflate_alloc_decompressor();
    if (Decompressor_ == nullptr) {
      Fail("libdeflate_alloc_decompressor failed");
    }
  }
  ~CallSet() { libdeflate_free_decompressor(Decompressor_); }
  CallSet(const CallSet&) = delete;
  CallSet& operator=(const CallSet&) = delete;

  // One call; false when it failed or produced another size. An allocated
  // output is compared, when Check asks, before it is freed.
  bool Run(Call Which, bool Check = false) {
    size_t Size = 0;
    void* Allocated = nullptr;
    tovan_result Result = TOVAN_OK;
    switch (Which) {
      case LIBDEFLATE:
        return libdeflate_deflate_decompress(Decompressor_, Deflate_.data(), Deflate_.size(),
                                             Output_.data(), Original_.size(),
                                             &Size) == LIBDEFLATE_SUCCESS &&
               Size == Original_.size() && (!Check || Same(Output_.data()));
      case STREAM:
        Result = tovan_decompress(Stream_.data(), Stream_.size(), Output_.data(), Original_.size(),
                                  &Size, nullptr);
        return Result == TOVAN_OK && Size == Original_.size() && (!Check || Same(Output_.data()));
      case SECTION:
        Result = tovan_decompress_section(Section_.data(), Section_.size(), Output_.data(),
                                          Original_.size(), &Size, nullptr);
        return Result == TOVAN_OK && Size == Original_.size() && (!Check || Same(Output_.data()));
      case STREAM_ALLOC:
      case SECTION_ALLOC: {
        const Bytes& In = Which == STREAM_ALLOC ? Stream_ : Section_;
        Result = Which == STREAM_ALLOC
                     ? tovan_decompress_alloc(In.data(), In.size(), Original_.size(), &Allocated,
                                              &Size, nullptr)
                     : tovan_decompress_section_alloc(In.data(), In.size(), Original_.size(),
                                                      &Allocated, &Size, nullptr);
        const bool Good = Result == TOVAN_OK && Size == Original_.size() &&
                          (!Check || Same(static_cast<const uint8_t*>(Allocated)));
        KeepAlive(Allocated);
        tovan_free(Allocated);
        return Good;
      }
      case SECTION_COPY: {
        // As the section calls copy their input: into fresh memory, freed after.
        void* (*volatile Copy)(void*, const void*, size_t) = std::memcpy;
        void* Private = std::malloc(Section_.size());
        if (Private == nullptr) {
          return false;
        }
        Copy(Private, Section_.data(), Section_.size());
        KeepAlive(Private);
        std::free(Private);
        return true;
      }
      default:
        return false;
    }
  }

  size_t StreamSize() const { return Stream_.size(); }
  size_t DeflateSize() const { return Deflate_.size(); }
  const uint8_t* Output() const { return Output_.data(); }

 private:
  bool Same(const uint8_t* Output) const {
    return std::memcmp(Output, Original_.data(), Original_.size()) == 0;
  }

  const Bytes& Original_;
  const Bytes Stream_;
  const Bytes Section_;
  const Bytes Deflate_;
  Bytes Output_;
  libdeflate_decompressor* Decompressor_ = nullptr;
};

double Ratio(double Part, double Whole) { return Whole > 0 ? Part / Whole : 0; }

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  const Options Settings = ParseOptions(ArgumentCount, Arguments);
  std::printf(
      "library calls, MB/s of output per second of thread CPU time (median of %d samples of "
      ">= %.0f ms each)\n",
      Settings.Runs, Settings.MinSeconds * 1000);
  std::printf("%-24s %9s %8s %8s %8s %8s %8s  %7s %7s %7s %7s %6s\n", "file", "bytes", "ldf",
              "decomp", "alloc", "section", "sec_allc", "dec/ldf", "all/ldf", "sec/bare",
              "sal/ball", "copy%");
  for (const std::string& Path : Settings.Files) {
    const Bytes Original = ReadFile(Path);
    if (Original.empty()) {
      Fail(Path + " is empty");
    }
    CallSet Calls(Original);
    for (int Which = 0; Which < CALL_COUNT; Which++) {
      if (!Calls.Run(static_cast<Call>(Which), true)) {
        Fail(std::string(CALL_NAMES[Which]) + " does not reproduce " + BaseName(Path));
      }
    }
    const std::vector<double> Seconds = TimeSideBySide(
        CALL_COUNT,
        [&Calls](int Which) {
          Calls.Run(static_cast<Call>(Which));
          KeepAlive(Calls.Output());
        },
        Settings.MinSeconds, Settings.Runs);
    double Speed[CALL_COUNT];
    for (int Which = 0; Which < CALL_COUNT; Which++) {
      Speed[Which] = MegabytesPerSecond(Original.size(), Seconds[static_cast<size_t>(Which)]);
    }
    std::printf("%-24s %9zu %8.1f %8.1f %8.1f %8.1f %8.1f  %7.2f %7.2f %7.3f %7.3f %6.2f\n",
                BaseName(Path).c_str(), Original.size(), Speed[LIBDEFLATE], Speed[STREAM],
                Speed[STREAM_ALLOC], Speed[SECTION], Speed[SECTION_ALLOC],
                Ratio(Speed[STREAM], Speed[LIBDEFLATE]),
                Ratio(Speed[STREAM_ALLOC], Speed[LIBDEFLATE]),
                Ratio(Seconds[SECTION], Seconds[STREAM]),
                Ratio(Seconds[SECTION_ALLOC], Seconds[STREAM_ALLOC]),
                100 * Ratio(Seconds[SECTION_COPY], Seconds[SECTION]));
    std::fflush(stdout);
  }
  return 0;
}
