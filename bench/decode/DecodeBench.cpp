// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decode speed of our DecompressStream side by side with zlib's inflate,
// libdeflate and memcpy, on the same content, in one run.
//
//   tovan_decode_bench [--runs N] [--min-ms M] [--streams DIR] FILE...
//
// Each file is compressed by our compressor (best level), zlib (level 9) and
// libdeflate (level 12); every decoder's output is checked against the file
// before it is timed. Both DEFLATE peers decode raw DEFLATE (no zlib or gzip
// wrapper, so no checksum), as our format has none either. Every figure is
// MB/s of output (10^6 bytes per second of the thread's CPU time), the
// median of N samples, each sample repeating the decode for at least M
// milliseconds. The decoders take turns within each sample round, so that a
// slow phase of the machine hits them alike.
//
// File names choose the category of the totals: "code-..." files are summed
// into the code-like total; every file goes into the overall total.
// --streams DIR also writes our stream of each file to DIR/<name>.tvn and
// libdeflate's to DIR/<name>.ldf, for the decoder's other builds and their
// peers (tovan_decode_streams_*).
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/decode/Deflated.h"
#include "bench/decode/Timing.h"
#include "decompress/Decompress.h"
#include "encoder/Encoder.h"
#include "hostutil/Files.h"

namespace {

using namespace DecodeBench;

struct Options {
  int Runs = 7;
  double MinSeconds = 0.05;
  std::string StreamDirectory;
  std::vector<std::string> Files;
};

enum Decoder { OURS, ZLIB, LIBDEFLATE, MEMCPY, DECODER_COUNT };
const char* const DECODER_NAMES[DECODER_COUNT] = {"ours", "zlib", "libdeflate", "memcpy"};

struct FileResult {
  std::string Name;
  size_t Size = 0;
  size_t Compressed[MEMCPY] = {};
  double Seconds[DECODER_COUNT] = {};  // median seconds per decode
};

[[noreturn]] void Fail(const std::string& Message) {
  std::fprintf(stderr, "tovan_decode_bench: %s\n", Message.c_str());
  std::exit(1);
}

Options ParseOptions(int ArgumentCount, char** Arguments) {
  Options Parsed;
  for (int Index = 1; Index < ArgumentCount; Index++) {
    const std::string Argument = Arguments[Index];
    const bool HasValue = Index + 1 < ArgumentCount;
    if (Argument == "--runs" && HasValue) {
      Parsed.Runs = std::atoi(Arguments[++Index]);
    } else if (Argument == "--min-ms" && HasValue) {
      Parsed.MinSeconds = std::atof(Arguments[++Index]) / 1000.0;
    } else if (Argument == "--streams" && HasValue) {
      Parsed.StreamDirectory = Arguments[++Index];
    } else if (!Argument.empty() && Argument[0] == '-') {
      Fail("usage: tovan_decode_bench [--runs N] [--min-ms M] [--streams DIR] FILE...");
    } else {
      Parsed.Files.push_back(Argument);
    }
  }
  if (Parsed.Runs < 1 || Parsed.MinSeconds <= 0 || Parsed.Files.empty()) {
    Fail("usage: tovan_decode_bench [--runs N] [--min-ms M] [--streams DIR] FILE...");
  }
  return Parsed;
}

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& Data) {
  z_stream Stream{};
  // Raw DEFLATE (negative window bits), level 9, default memory level.
  if (deflateInit2(&Stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    Fail("deflateInit2 failed");
  }
  std::vector<uint8_t> Out(deflateBound(&Stream, Data.size()));
  Stream.next_in = const_cast<Bytef*>(Data.data());
  Stream.avail_in = static_cast<uInt>(Data.size());
  Stream.next_out = Out.data();
  Stream.avail_out = static_cast<uInt>(Out.size());
  if (deflate(&Stream, Z_FINISH) != Z_STREAM_END) {
    Fail("zlib deflate did not finish");
  }
  Out.resize(Stream.total_out);
  deflateEnd(&Stream);
  return Out;
}

// The decoders, each set up once per file outside the timed region and
// decoding the whole file into Output per call.
class DecoderSet {
 public:
  DecoderSet(const std::vector<uint8_t>& Original, const std::vector<uint8_t>& Ours,
             const std::vector<uint8_t>& Zlib, const std::vector<uint8_t>& Libdeflate)
      : Original_(Original),
        Ours_(Ours),
        Zlib_(Zlib),
        Libdeflate_(Libdeflate),
        Output_(Original.size() + 1) {
    Scratch_.reset(new DECODER_SCRATCH);
    if (inflateInit2(&Inflate_, -15) != Z_OK) {
      Fail("inflateInit2 failed");
    }
    Decompressor_ = libdeflate_alloc_decompressor();
    if (Decompressor_ == nullptr) {
      Fail("libdeflate_alloc_decompressor failed");
    }
  }
  ~DecoderSet() {
    inflateEnd(&Inflate_);
    libdeflate_free_decompressor(Decompressor_);
  }
  DecoderSet(const DecoderSet&) = delete;
  DecoderSet& operator=(const DecoderSet&) = delete;

  // One decode; false when the decoder reported an error.
  bool Run(Decoder Which) {
    switch (Which) {
      case OURS:
        return DecompressStream(Ours_.data(), OursSizes_.CompressedSize, Output_.data(),
                                OursSizes_.DecodedSize, Scratch_.get()) == EFI_SUCCESS;
      case ZLIB: {
        inflateReset(&Inflate_);
        Inflate_.next_in = const_cast<Bytef*>(Zlib_.data());
        Inflate_.avail_in = static_cast<uInt>(Zlib_.size());
        Inflate_.next_out = Output_.data();
        Inflate_.avail_out = static_cast<uInt>(Original_.size());
        return inflate(&Inflate_, Z_FINISH) == Z_STREAM_END &&
               Inflate_.total_out == Original_.size();
      }
      case LIBDEFLATE: {
        size_t Actual = 0;
        return libdeflate_deflate_decompress(Decompressor_, Libdeflate_.data(), Libdeflate_.size(),
                                             Output_.data(), Original_.size(),
                                             &Actual) == LIBDEFLATE_SUCCESS &&
               Actual == Original_.size();
      }
      case MEMCPY: {
        // Through a volatile pointer so that the copy is not folded away.
        void* (*volatile Copy)(void*, const void*, size_t) = std::memcpy;
        Copy(Output_.data(), Original_.data(), Original_.size());
        return true;
      }
      default:
        return false;
    }
  }

  // Decodes once into a cleared buffer and compares with the original.
  bool Check(Decoder Which) {
    std::fill(Output_.begin(), Output_.end(), 0xA5);
    if (!Run(Which)) {
      return false;
    }
    return std::memcmp(Output_.data(), Original_.data(), Original_.size()) == 0 &&
           Output_[Original_.size()] == 0xA5;
  }

  const uint8_t* Output() const { return Output_.data(); }

 private:
  const std::vector<uint8_t>& Original_;
  const std::vector<uint8_t>& Ours_;
  const STREAM_SIZES OursSizes_ = ReadStreamSizes(Ours_.data());
  const std::vector<uint8_t>& Zlib_;
  const std::vector<uint8_t>& Libdeflate_;
  std::vector<uint8_t> Output_;
  std::unique_ptr<DECODER_SCRATCH> Scratch_;
  z_stream Inflate_{};
  libdeflate_decompressor* Decompressor_ = nullptr;
};

FileResult Measure(const std::string& Path, const Options& Settings) {
  std::vector<uint8_t> Original;
  std::string Error;
  if (!TovanUtil::ReadWholeFile(Path, TovanUtil::DATA_READ_LIMIT, Original, Error)) {
    Fail(Error);
  }
  if (Original.empty()) {
    Fail(Path + " is empty");
  }
  FileResult Result;
  Result.Name = BaseName(Path);
  Result.Size = Original.size();

  const std::vector<uint8_t> Ours =
      TovanEncoder::CompressStream(Original.data(), Original.size(), TovanEncoder::Level::Best);
  const std::vector<uint8_t> Zlib = ZlibCompress(Original);
  const std::vector<uint8_t> Libdeflate = LibdeflateCompress(Original);
  if (Libdeflate.empty()) {
    Fail("libdeflate compression failed");
  }
  Result.Compressed[OURS] = Ours.size();
  Result.Compressed[ZLIB] = Zlib.size();
  Result.Compressed[LIBDEFLATE] = Libdeflate.size();
  if (!Settings.StreamDirectory.empty()) {
    const std::string Stem = Settings.StreamDirectory + "/" + Result.Name;
    if (!TovanUtil::WriteWholeFile(Stem + ".tvn", Ours, Error) ||
        !TovanUtil::WriteWholeFile(Stem + ".ldf", Libdeflate, Error)) {
      Fail(Error);
    }
  }

  DecoderSet Decoders(Original, Ours, Zlib, Libdeflate);
  for (int Which = 0; Which < DECODER_COUNT; Which++) {
    if (!Decoders.Check(static_cast<Decoder>(Which))) {
      Fail(std::string(DECODER_NAMES[Which]) + " does not reproduce " + Result.Name);
    }
  }
  const std::vector<double> Seconds = TimeSideBySide(
      DECODER_COUNT,
      [&Decoders](int Which) {
        Decoders.Run(static_cast<Decoder>(Which));
        KeepAlive(Decoders.Output());
      },
      Settings.MinSeconds, Settings.Runs);
  for (int Which = 0; Which < DECODER_COUNT; Which++) {
    Result.Seconds[Which] = Seconds[static_cast<size_t>(Which)];
  }
  return Result;
}

double Ratio(double Ours, double Peer) { return Peer > 0 ? Ours / Peer : 0; }

void PrintHeader() {
  std::printf("%-26s %10s  %6s %6s %6s  %9s %9s %10s %9s  %8s %8s %8s\n", "file", "bytes", "ours%",
              "zlib%", "ldf%", "ours", "zlib", "libdeflate", "memcpy", "/zlib", "/ldeflate",
              "/memcpy");
}

void PrintRow(const std::string& Name, size_t Size, const size_t* Compressed,
              const double* Seconds) {
  double Speed[DECODER_COUNT];
  for (int Which = 0; Which < DECODER_COUNT; Which++) {
    Speed[Which] = MegabytesPerSecond(Size, Seconds[Which]);
  }
  auto Percent = [Size](size_t Part) {
    return 100.0 * static_cast<double>(Part) / static_cast<double>(Size);
  };
  std::printf("%-26s %10zu  %6.1f %6.1f %6.1f  %9.1f %9.1f %10.1f %9.1f  %8.2f %8.2f %8.3f\n",
              Name.c_str(), Size, Percent(Compressed[OURS]), Percent(Compressed[ZLIB]),
              Percent(Compressed[LIBDEFLATE]), Speed[OURS], Speed[ZLIB], Speed[LIBDEFLATE],
              Speed[MEMCPY], Ratio(Speed[OURS], Speed[ZLIB]), Ratio(Speed[OURS], Speed[LIBDEFLATE]),
              Ratio(Speed[OURS], Speed[MEMCPY]));
}

// A total row: all bytes over the summed median times, so big files weigh
// by their size.
void PrintTotal(const std::string& Name, const std::vector<FileResult>& Results,
                bool (*Include)(const FileResult&)) {
  size_t Size = 0;
  size_t Compressed[MEMCPY] = {};
  double Seconds[DECODER_COUNT] = {};
  bool Any = false;
  for (const FileResult& Result : Results) {
    if (!Include(Result)) {
      continue;
    }
    Any = true;
    Size += Result.Size;
    for (int Which = 0; Which < MEMCPY; Which++) {
      Compressed[Which] += Result.Compressed[Which];
    }
    for (int Which = 0; Which < DECODER_COUNT; Which++) {
      Seconds[Which] += Result.Seconds[Which];
    }
  }
  if (Any) {
    PrintRow(Name, Size, Compressed, Seconds);
  }
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  const Options Settings = ParseOptions(ArgumentCount, Arguments);
  std::printf(
      "decode speed, MB/s of output per second of thread CPU time (median of %d samples of >= %.0f "
      "ms each); "
      "ours%%/zlib%%/ldf%% = compressed size in %% of the file\n",
      Settings.Runs, Settings.MinSeconds * 1000);
  PrintHeader();
  std::vector<FileResult> Results;
  for (const std::string& Path : Settings.Files) {
    Results.push_back(Measure(Path, Settings));
    const FileResult& Last = Results.back();
    PrintRow(Last.Name, Last.Size, Last.Compressed, Last.Seconds);
    std::fflush(stdout);
  }
  PrintTotal("TOTAL code-like", Results,
             [](const FileResult& Result) { return Result.Name.rfind("code-", 0) == 0; });
  PrintTotal("TOTAL all", Results, [](const FileResult&) { return true; });
  return 0;
}
