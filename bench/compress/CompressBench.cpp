// Compression figures: size against zlib at level 9 per file and in total,
// by kind of data, and compression speed at both levels.
//
// usage: tovan_compress_bench [--repeat N] [FILE...]
//   With no files: every file of bench/corpus (bench/make-corpus.sh makes
//   it) and a few large ELF executables and libraries of this machine.
//   Each stream is decoded again with DecompressStream and compared, so a
//   figure is only printed for output that round-trips.
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decompress/Decompress.h"
#include "encoder/Encoder.h"
#include "hostutil/Files.h"

namespace {

using Clock = std::chrono::steady_clock;

#ifndef TOVAN_SOURCE_DIR
#define TOVAN_SOURCE_DIR "."
#endif

const char* const SYSTEM_FILES[] = {
    "/usr/bin/cmake",
    "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
    "/usr/lib/x86_64-linux-gnu/libcrypto.so.3",
    "/usr/lib/x86_64-linux-gnu/libunicorn.so.2",
    "/usr/lib/x86_64-linux-gnu/libgtest.so.1.12.1",
};

std::string BaseName(const std::string& Path) { return Path.substr(Path.find_last_of('/') + 1); }

bool IsRegularFile(const std::string& Path) {
  struct stat Status;
  return stat(Path.c_str(), &Status) == 0 && S_ISREG(Status.st_mode);
}

std::vector<std::string> DefaultFiles() {
  std::vector<std::string> Files;
  const std::string Corpus = std::string(TOVAN_SOURCE_DIR) + "/bench/corpus";
  if (DIR* Listing = opendir(Corpus.c_str())) {
    while (dirent* Entry = readdir(Listing)) {
      const std::string Path = Corpus + "/" + Entry->d_name;
      if (Entry->d_name[0] != '.' && IsRegularFile(Path)) {
        Files.push_back(Path);
      }
    }
    closedir(Listing);
    std::sort(Files.begin(), Files.end());
  }
  for (const char* Path : SYSTEM_FILES) {
    if (IsRegularFile(Path)) {
      Files.push_back(Path);
    }
  }
  return Files;
}

// Executables and drivers (ELF, PE/TE images, or named code-* in the
// corpus), text, or anything else.
std::string KindOf(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  if (Name.rfind("code-", 0) == 0 || Name.rfind("small-code-", 0) == 0) {
    return "code";
  }
  if (Name.rfind("text-", 0) == 0) {
    return "text";
  }
  if (Bytes.size() >= 4 && std::memcmp(Bytes.data(), "\177ELF", 4) == 0) {
    return "code";
  }
  if (Bytes.size() >= 2 &&
      (std::memcmp(Bytes.data(), "MZ", 2) == 0 || std::memcmp(Bytes.data(), "VZ", 2) == 0)) {
    return "code";
  }
  size_t Printable = 0;
  for (uint8_t Byte : Bytes) {
    Printable += (Byte >= 0x20 && Byte < 0x7F) || Byte == '\n' || Byte == '\t' || Byte == '\r';
  }
  return !Bytes.empty() && Printable * 100 >= Bytes.size() * 97 ? "text" : "other";
}

struct Measure {
  size_t Size = 0;
  double Seconds = 0;
};

template <typename Compressor>
Measure Time(int Repeat, Compressor&& Run) {
  Measure Best;
  for (int Round = 0; Round < Repeat; Round++) {
    const Clock::time_point Start = Clock::now();
    Best.Size = Run();
    const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Best.Seconds = Round == 0 ? Seconds : std::min(Best.Seconds, Seconds);
  }
  return Best;
}

bool RoundTrips(const std::vector<uint8_t>& Stream, const std::vector<uint8_t>& Input) {
  std::vector<uint8_t> Output(Input.size() + 1);
  auto Scratch = std::make_unique<DECODER_SCRATCH>();
  if (DecompressStream(Stream.data(), Output.data(), Scratch.get()) != EFI_SUCCESS) {
    return false;
  }
  return std::equal(Input.begin(), Input.end(), Output.begin());
}

struct Totals {
  uint64_t Input = 0;
  uint64_t Zlib = 0;
  uint64_t Fast = 0;
  uint64_t Best = 0;
  double ZlibSeconds = 0;
  double FastSeconds = 0;
  double BestSeconds = 0;
};

void PrintRow(const std::string& Name, const Totals& Row) {
  auto Ratio = [](uint64_t Ours, uint64_t Zlib) {
    return Zlib == 0 ? 0.0 : static_cast<double>(Ours) / Zlib;
  };
  auto Speed = [&](double Seconds) { return Seconds > 0 ? Row.Input / Seconds / 1e6 : 0.0; };
  std::printf("%-28s %10llu %10llu %6.1f %10llu %7.4f %6.1f %10llu %7.4f %6.1f\n", Name.c_str(),
              static_cast<unsigned long long>(Row.Input), static_cast<unsigned long long>(Row.Zlib),
              Speed(Row.ZlibSeconds), static_cast<unsigned long long>(Row.Fast),
              Ratio(Row.Fast, Row.Zlib), Speed(Row.FastSeconds),
              static_cast<unsigned long long>(Row.Best), Ratio(Row.Best, Row.Zlib),
              Speed(Row.BestSeconds));
}

void Add(Totals& Sum, const Totals& Row) {
  Sum.Input += Row.Input;
  Sum.Zlib += Row.Zlib;
  Sum.Fast += Row.Fast;
  Sum.Best += Row.Best;
  Sum.ZlibSeconds += Row.ZlibSeconds;
  Sum.FastSeconds += Row.FastSeconds;
  Sum.BestSeconds += Row.BestSeconds;
}

}  // namespace

int main(int ArgumentCount, char** ArgumentValues) {
  int Repeat = 1;
  std::vector<std::string> Files;
  for (int Index = 1; Index < ArgumentCount; Index++) {
    const std::string Argument = ArgumentValues[Index];
    if (Argument == "--repeat" && Index + 1 < ArgumentCount) {
      Repeat = std::max(1, std::atoi(ArgumentValues[++Index]));
    } else {
      Files.push_back(Argument);
    }
  }
  if (Files.empty()) {
    Files = DefaultFiles();
  }
  if (Files.empty()) {
    std::fprintf(stderr, "no input files (run bench/make-corpus.sh, or name files)\n");
    return 2;
  }
  std::printf(
      "sizes in bytes; ours: stream with its 8-byte header and end byte; zlib: compress2 level "
      "9\n");
  std::printf("%-28s %10s %10s %6s %10s %7s %6s %10s %7s %6s\n", "file", "input", "zlib-9", "MB/s",
              "fast", "/zlib", "MB/s", "best", "/zlib", "MB/s");
  std::map<std::string, Totals> ByKind;
  Totals All;
  int Failures = 0;
  std::set<std::pair<size_t, uLong>> Seen;
  for (const std::string& Path : Files) {
    std::vector<uint8_t> Input;
    std::string Error;
    if (!TovanUtil::ReadWholeFile(Path, Input, Error)) {
      std::fprintf(stderr, "%s\n", Error.c_str());
      return 2;
    }
    // The same file twice (a corpus copy of a system file) counts once.
    const uLong Crc = crc32(0, Input.data(), static_cast<uInt>(Input.size()));
    if (!Seen.insert({Input.size(), Crc}).second) {
      continue;
    }
    Totals Row;
    Row.Input = Input.size();
    std::vector<uint8_t> Zlib(compressBound(static_cast<uLong>(Input.size())));
    const Measure ZlibMeasure = Time(Repeat, [&] {
      uLongf Length = static_cast<uLongf>(Zlib.size());
      compress2(Zlib.data(), &Length, Input.data(), static_cast<uLong>(Input.size()), 9);
      return static_cast<size_t>(Length);
    });
    Row.Zlib = ZlibMeasure.Size;
    Row.ZlibSeconds = ZlibMeasure.Seconds;
    for (TovanEncoder::Level Level : {TovanEncoder::Level::Fast, TovanEncoder::Level::Best}) {
      std::vector<uint8_t> Stream;
      const Measure Ours = Time(Repeat, [&] {
        Stream = TovanEncoder::CompressStream(Input.data(), Input.size(), Level);
        return Stream.size();
      });
      if (!RoundTrips(Stream, Input)) {
        std::fprintf(stderr, "%s: %s level does not round-trip\n", Path.c_str(),
                     Level == TovanEncoder::Level::Fast ? "fast" : "best");
        Failures++;
      }
      (Level == TovanEncoder::Level::Fast ? Row.Fast : Row.Best) = Ours.Size;
      (Level == TovanEncoder::Level::Fast ? Row.FastSeconds : Row.BestSeconds) = Ours.Seconds;
    }
    const std::string Kind = KindOf(BaseName(Path), Input);
    PrintRow(BaseName(Path) + " (" + Kind + ")", Row);
    Add(ByKind[Kind], Row);
    Add(All, Row);
  }
  std::printf("\n");
  for (const auto& [Kind, Sum] : ByKind) {
    PrintRow("total " + Kind, Sum);
  }
  PrintRow("total", All);
  return Failures == 0 ? 0 : 1;
}
