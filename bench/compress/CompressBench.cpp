// SPDX-License-Identifier: BSD-2-Clause-Patent
// Compression figures: size against zlib -9 and libdeflate -12 per file and
// in total by kind of data, and for both levels at every thread count asked
// for, speed (CPU and wall-clock) and peak heap memory; sym/B: symbols per
// byte of input of the best level's stream (the decoder's steps).
//
// usage: tovan_compress_bench [--repeat N] [--threads N,N,...] [FILE...]
//   --threads: the thread counts to run both levels with (default 1,8).
//   With no files: every file of bench/corpus (bench/make-corpus.sh makes
//   it) and a few large ELF executables and libraries of this machine.
//
// Every stream is checked before a figure is printed for it: it must be the
// same bytes at every thread count, decode to the input with the module's
// DecompressStream and with the reference decoder of the fuzz targets, and
// stay inside the standard format as the stream inspector reads it
// (positions at most 8190, codes at most 16 bits, the terminating byte
// counted in CompressedSize).
#include <dirent.h>
#include <libdeflate.h>
#include <malloc.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "decompress/Decompress.h"
#include "encoder/Encoder.h"
#include "framing/Inspect.h"
#include "fuzz/support/ReferenceDecoder.h"
#include "hostutil/Files.h"

// ---------------------------------------------------------------------------
// Heap accounting: every operator new of the process is counted, so the peak
// of one compression is the most its std:: containers held at once (thread
// stacks and zlib's or libdeflate's malloc are not counted).
namespace {

// The program compresses input files with zlib, libdeflate and the encoder's two levels, checks
// the encoder's streams, and prints size, speed and heap tables. main builds a list of
// configurations, and for a file runs them in turn through Time, which reads the clocks and the
// two heap counters here. CheckStream judges the first stream of a level, and later thread counts
// are compared with that stream byte for byte. Results land in Figures rows indexed like the
// configurations, then add up by kind and overall. The counters are process-wide and atomic
// because encoder threads may allocate at once.
std::atomic<size_t> HeapInUse{0};
std::atomic<size_t> HeapPeak{0};

void* CountedAllocate(size_t Size) {
  // A request for 0 bytes becomes 1, since operator new must return a non-null pointer even then
  // and malloc(0) may give null.
  void* Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return nullptr;
  }
  // Counts the block's usable size, not the requested one, because CountedFree gets just the
  // pointer and must subtract exactly what was added here. The totals can therefore run slightly
  // above the bytes asked for.
  const size_t Held = malloc_usable_size(Block);
  const size_t Now = HeapInUse.fetch_add(Held) + Held;
  size_t Peak = HeapPeak.load();
  // Raises the peak without a lock. When the exchange fails, Peak is reloaded with the current
  // value, so the loop either tries again or stops because another thread has already stored a
  // peak at least as high as Now.
  while (Now > Peak && !HeapPeak.compare_exchange_weak(Peak, Now)) {
  }
  return Block;
}

void CountedFree(void* Block) {
  if (Block == nullptr) {
    return;
  }
  // The size has to be read before the block goes back to malloc; afterwards the pointer may no
  // longer be queried.
  HeapInUse.fetch_sub(malloc_usable_size(Block));
  std::free(Block);
}

}  // namespace

// These replacements must stay a matched set: a block that came from CountedAllocate has to leave
// through CountedFree, or HeapInUse drifts. The array form calls this one and so throws as well,
// while the nothrow forms hand back null.
void* operator new(size_t Size) {
  void* Pointer = CountedAllocate(Size);
  if (Pointer == nullptr) {
    throw std::bad_alloc();
  }
  return Pointer;
}
void* operator new[](size_t Size) { return operator new(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept { return CountedAllocate(Size); }
void* operator new[](size_t Size, const std::nothrow_t&) noexcept { return CountedAllocate(Size); }
// The sized forms further down ignore their size argument, because CountedFree asks malloc for the
// block size itself.
void operator delete(void* Pointer) noexcept { CountedFree(Pointer); }
void operator delete[](void* Pointer) noexcept { CountedFree(Pointer); }
void operator delete(void* Pointer, size_t) noexcept { CountedFree(Pointer); }
void operator delete[](void* Pointer, size_t) noexcept { CountedFree(Pointer); }

namespace {

#ifndef TOVAN_SOURCE_DIR
// With no definition from the build, the corpus is looked up relative to the working directory.
#define TOVAN_SOURCE_DIR "."
#endif

const char* const SYSTEM_FILES[] = {
    "/usr/bin/cmake",
    "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
    "/usr/lib/x86_64-linux-gnu/libcrypto.so.3",
    "/usr/lib/x86_64-linux-gnu/libunicorn.so.2",
    "/usr/lib/x86_64-linux-gnu/libgtest.so.1.12.1",
};

// A path without a slash comes back whole: find_last_of gives npos, and adding 1 wraps it to 0.
std::string BaseName(const std::string& Path) { return Path.substr(Path.find_last_of('/') + 1); }

bool IsRegularFile(const std::string& Path) {
  // stat follows symbolic links, so a library name that links to a versioned file counts as a
  // regular file.
  struct stat Status;
  return stat(Path.c_str(), &Status) == 0 && S_ISREG(Status.st_mode);
}

// Corpus files come first, then the system files that exist on this machine. A corpus directory
// that cannot be opened simply adds nothing. The order matters to main, which keeps the first of
// two equal files.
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
    // readdir promises no order, so sorting keeps the rows in the same order from run to run.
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
  // Name prefixes are tested before the contents, so a corpus file keeps the kind its name states
  // whatever its bytes look like.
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
  // Text needs at least 97 printable bytes in 100, worked out in integers: of 1000 bytes, 970
  // printable ones pass (97000 >= 97000) and 969 do not. Bytes from 0x80 up count as unprintable,
  // and an empty file is "other".
  return !Bytes.empty() && Printable * 100 >= Bytes.size() * 97 ? "text" : "other";
}

// This clock adds up the CPU time of all threads of the process, so a run on several threads can
// use more CPU seconds than wall-clock seconds.
double ProcessCpuSeconds() {
  timespec Now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

double WallSeconds() {
  // The steady clock is not moved by changes to the system time, so differences between two
  // readings stay valid.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The least CPU and wall-clock time of Repeat runs, and the largest heap peak.
struct Measure {
  double CpuSeconds = 0;
  double WallSeconds = 0;
  size_t PeakHeap = 0;
};

// Calls Run Repeat times in a row; main keeps Repeat at 1 or more. Whatever Run leaves in its
// captured variables after the last round is what the caller goes on to use.
template <typename Compressor>
Measure Time(int Repeat, Compressor&& Run) {
  Measure Result;
  for (int Round = 0; Round < Repeat; Round++) {
    const size_t Base = HeapInUse.load();
    // The peak restarts from what is already held, such as the input file, so that just the growth
    // during Run is reported: with 40 MiB held before and a highest total of 100 MiB, the result
    // is 60 MiB.
    HeapPeak.store(Base);
    const double CpuStart = ProcessCpuSeconds();
    const double WallStart = WallSeconds();
    Run();
    const double Cpu = ProcessCpuSeconds() - CpuStart;
    const double Wall = WallSeconds() - WallStart;
    // Other load on the machine can only lengthen a run, so the least time is the closest to the
    // real cost. Round 0 sets the value, as a minimum against the initial 0 would stay 0. The CPU
    // and wall-clock minimums may come from different rounds.
    Result.CpuSeconds = Round == 0 ? Cpu : std::min(Result.CpuSeconds, Cpu);
    Result.WallSeconds = Round == 0 ? Wall : std::min(Result.WallSeconds, Wall);
    Result.PeakHeap = std::max(Result.PeakHeap, HeapPeak.load() - Base);
  }
  return Result;
}

// Why the stream is not what it should be, or empty when it is; Symbols:
// the symbols its blocks decode (literals and matches), as the inspector
// counts them.
std::string CheckStream(const std::vector<uint8_t>& Stream, const std::vector<uint8_t>& Input,
                        uint64_t& Symbols) {
  if (Stream.size() < 9 || Stream.back() != 0) {
    return "no terminating zero byte";
  }
  uint32_t CompressedSize = 0;
  for (int Index = 3; Index >= 0; Index--) {
    CompressedSize = CompressedSize << 8 | Stream[static_cast<size_t>(Index)];
  }
  if (CompressedSize != Stream.size() - 8) {
    return "CompressedSize does not count the whole bitstream";
  }
  std::vector<uint8_t> Output(Input.size() + 1);
  auto Scratch = std::make_unique<DECODER_SCRATCH>();
  const STREAM_SIZES Sizes = ReadStreamSizes(Stream.data());
  if (DecompressStream(Stream.data(), Sizes.CompressedSize, Output.data(), Sizes.DecodedSize,
                       Scratch.get()) != EFI_SUCCESS ||
      !std::equal(Input.begin(), Input.end(), Output.begin())) {
    return "DecompressStream does not give the input back";
  }
  const FuzzSupport::ReferenceResult Reference =
      FuzzSupport::ReferenceDecoder::Decode(Stream.data());
  if (Reference.End != FuzzSupport::ReferenceEnd::Complete || Reference.Output != Input) {
    return "the reference decoder does not give the input back";
  }
  const TovanFraming::StreamInfo Info = TovanFraming::InspectStream(Stream.data(), Stream.size());
  if (Info.Ending != TovanFraming::StreamEnding::Complete) {
    return std::string("inspector: ") + TovanFraming::DescribeEnding(Info.Ending);
  }
  if (Info.BlockCount != Info.Blocks.size()) {
    return "more blocks than the inspector lists";
  }
  Symbols = 0;
  for (const TovanFraming::BlockInfo& Block : Info.Blocks) {
    Symbols += Block.Literals + Block.Matches;
    if (Block.LargestPosition > 8190) {
      return "a position beyond 8190";
    }
    for (const TovanFraming::SetInfo* Set : {&Block.Extra, &Block.Char, &Block.Position}) {
      if (Set->Verdict != TovanFraming::SetVerdict::Usable || Set->LongestCode > 16) {
        return "a code set that is unusable or has codes above 16 bits";
      }
    }
  }
  return "";
}

// One way of compressing: a peer, or one of our levels at a thread count.
struct Config {
  std::string Name;
  // Set for the encoder's own levels. It decides whether a stream is checked and whether heap
  // columns are printed; for the peers, Level and Threads have no effect.
  bool Ours = false;
  TovanEncoder::Level Level = TovanEncoder::Level::Best;
  unsigned Threads = 1;
};

struct Figures {
  uint64_t Input = 0;
  uint64_t Output = 0;
  uint64_t Symbols = 0;  // our streams: symbols decoded
  double CpuSeconds = 0;
  double WallSeconds = 0;
  // Peak heap of the smallest and of the largest input.
  uint64_t SmallestInput = UINT64_MAX;
  size_t SmallestPeak = 0;
  uint64_t LargestInput = 0;
  size_t LargestPeak = 0;

  void Add(const Figures& Row) {
    Input += Row.Input;
    Output += Row.Output;
    Symbols += Row.Symbols;
    CpuSeconds += Row.CpuSeconds;
    WallSeconds += Row.WallSeconds;
    if (Row.Input < SmallestInput) {
      SmallestInput = Row.Input;
      SmallestPeak = Row.SmallestPeak;
    }
    if (Row.Input > LargestInput) {
      LargestInput = Row.Input;
      LargestPeak = Row.LargestPeak;
    }
  }
};

// Splits at commas and treats the closing null as one more separator, so the last item is stored
// too. Items that atoi reads as 0 or less are dropped: "1,,8" and "1,x,8" both give 1 and 8. An
// empty result is refused by main.
std::vector<unsigned> ParseThreads(const char* Text) {
  std::vector<unsigned> Counts;
  std::string Item;
  for (const char* Cursor = Text;; Cursor++) {
    if (*Cursor == ',' || *Cursor == '\0') {
      const int Count = std::atoi(Item.c_str());
      if (Count > 0) {
        Counts.push_back(static_cast<unsigned>(Count));
      }
      Item.clear();
      if (*Cursor == '\0') {
        break;
      }
    } else {
      Item += *Cursor;
    }
  }
  return Counts;
}

// A peer size of 0, as in a total without bytes, gives 0 instead of a division by zero.
double Ratio(uint64_t Ours, uint64_t Peer) {
  return Peer == 0 ? 0.0 : static_cast<double>(Ours) / static_cast<double>(Peer);
}

double Speed(uint64_t Bytes, double Seconds) {
  // Megabytes here are decimal: 50,000,000 bytes in 2 seconds give 25.0. The heap columns use MIB,
  // which is binary.
  return Seconds > 0 ? static_cast<double>(Bytes) / Seconds / 1e6 : 0.0;
}

constexpr double MIB = 1024.0 * 1024.0;

}  // namespace

int main(int ArgumentCount, char** ArgumentValues) {
  int Repeat = 1;
  std::vector<unsigned> ThreadCounts{1, 8};
  std::vector<std::string> Files;
  for (int Index = 1; Index < ArgumentCount; Index++) {
    const std::string Argument = ArgumentValues[Index];
    if (Argument == "--repeat" && Index + 1 < ArgumentCount) {
      Repeat = std::max(1, std::atoi(ArgumentValues[++Index]));
    } else if (Argument == "--threads" && Index + 1 < ArgumentCount) {
      ThreadCounts = ParseThreads(ArgumentValues[++Index]);
    } else {
      Files.push_back(Argument);
    }
  }
  if (ThreadCounts.empty()) {
    std::fprintf(stderr, "--threads needs a list of counts above 0, such as 1,2,8\n");
    return 2;
  }
  if (Files.empty()) {
    Files = DefaultFiles();
  }
  if (Files.empty()) {
    std::fprintf(stderr, "no input files (run bench/make-corpus.sh, or name files)\n");
    return 2;
  }

  std::vector<Config> Configs{{"zlib -9", false, TovanEncoder::Level::Best, 1},
                              {"libdeflate -12", false, TovanEncoder::Level::Best, 1}};
  for (TovanEncoder::Level Level : {TovanEncoder::Level::Fast, TovanEncoder::Level::Best}) {
    for (unsigned Threads : ThreadCounts) {
      Configs.push_back({std::string(Level == TovanEncoder::Level::Fast ? "fast" : "best") + " " +
                             std::to_string(Threads) + "T",
                         true, Level, Threads});
    }
  }
  const size_t ZLIB = 0, LIBDEFLATE = 1;

  std::printf(
      "sizes in bytes; ours: the stream with its 8-byte header and terminating byte, the same "
      "bytes at every thread count (%s threads checked)\n",
      std::to_string(ThreadCounts.size()).c_str());
  std::printf("%-28s %10s %10s %10s %10s %7s %10s %7s %7s %7s\n", "file", "input", "zlib-9",
              "ldeflt-12", "fast", "/zlib", "best", "/zlib", "/ldeflt", "sym/B");
  const size_t FastIndex = 2, BestIndex = 2 + ThreadCounts.size();
  auto PrintSizes = [&](const std::string& Name, const std::vector<Figures>& Sizes) {
    std::printf("%-28s %10llu %10llu %10llu %10llu %7.4f %10llu %7.4f %7.4f %7.4f\n", Name.c_str(),
                static_cast<unsigned long long>(Sizes[ZLIB].Input),
                static_cast<unsigned long long>(Sizes[ZLIB].Output),
                static_cast<unsigned long long>(Sizes[LIBDEFLATE].Output),
                static_cast<unsigned long long>(Sizes[FastIndex].Output),
                Ratio(Sizes[FastIndex].Output, Sizes[ZLIB].Output),
                static_cast<unsigned long long>(Sizes[BestIndex].Output),
                Ratio(Sizes[BestIndex].Output, Sizes[ZLIB].Output),
                Ratio(Sizes[BestIndex].Output, Sizes[LIBDEFLATE].Output),
                Ratio(Sizes[BestIndex].Symbols, Sizes[BestIndex].Input));
  };
  std::map<std::string, std::vector<Figures>> ByKind;
  std::vector<Figures> All(Configs.size());
  int Failures = 0;
  std::set<std::pair<size_t, uLong>> Seen;
  libdeflate_compressor* Deflate = libdeflate_alloc_compressor(12);
  for (const std::string& Path : Files) {
    std::vector<uint8_t> Input;
    std::string Error;
    if (!TovanUtil::ReadWholeFile(Path, TovanUtil::DATA_READ_LIMIT, Input, Error)) {
      std::fprintf(stderr, "%s\n", Error.c_str());
      return 2;
    }
    // The same file twice (a corpus copy of a system file) counts once.
    const uLong Crc = crc32(0, Input.data(), static_cast<uInt>(Input.size()));
    if (!Seen.insert({Input.size(), Crc}).second) {
      continue;
    }
    std::vector<Figures> Rows(Configs.size());
    std::map<TovanEncoder::Level, std::vector<uint8_t>> FirstStream;
    std::map<TovanEncoder::Level, uint64_t> FirstSymbols;
    std::vector<uint8_t> Peer(
        std::max<size_t>(compressBound(static_cast<uLong>(Input.size())),
                         libdeflate_zlib_compress_bound(Deflate, Input.size())));
    for (size_t Index = 0; Index < Configs.size(); Index++) {
      const Config& Chosen = Configs[Index];
      size_t Size = 0;
      std::vector<uint8_t> Stream;
      uint64_t Symbols = 0;
      const Measure Taken = Time(Repeat, [&] {
        if (Index == ZLIB) {
          uLongf Length = static_cast<uLongf>(Peer.size());
          compress2(Peer.data(), &Length, Input.data(), static_cast<uLong>(Input.size()), 9);
          Size = static_cast<size_t>(Length);
        } else if (Index == LIBDEFLATE) {
          Size = libdeflate_zlib_compress(Deflate, Input.data(), Input.size(), Peer.data(),
                                          Peer.size());
        } else {
          Stream = TovanEncoder::CompressStream(
              Input.data(), Input.size(),
              TovanEncoder::EncoderOptions{Chosen.Level, Chosen.Threads});
          Size = Stream.size();
        }
      });
      if (Chosen.Ours) {
        auto First = FirstStream.find(Chosen.Level);
        std::string Fault;
        if (First == FirstStream.end()) {
          Fault = CheckStream(Stream, Input, Symbols);
          FirstStream[Chosen.Level] = Stream;
          FirstSymbols[Chosen.Level] = Symbols;
        } else if (First->second != Stream) {
          Fault = "other bytes than at " + std::to_string(ThreadCounts.front()) + " thread(s)";
        } else {
          Symbols = FirstSymbols[Chosen.Level];
        }
        if (!Fault.empty()) {
          std::fprintf(stderr, "%s: %s: %s\n", Path.c_str(), Chosen.Name.c_str(), Fault.c_str());
          Failures++;
        }
      }
      Figures& Row = Rows[Index];
      Row.Input = Input.size();
      Row.Output = Size;
      Row.Symbols = Symbols;
      Row.CpuSeconds = Taken.CpuSeconds;
      Row.WallSeconds = Taken.WallSeconds;
      Row.SmallestInput = Row.LargestInput = Input.size();
      Row.SmallestPeak = Row.LargestPeak = Taken.PeakHeap;
    }
    const std::string Kind = KindOf(BaseName(Path), Input);
    PrintSizes(BaseName(Path) + " (" + Kind + ")", Rows);
    std::vector<Figures>& Sum = ByKind[Kind];
    Sum.resize(Configs.size());
    for (size_t Index = 0; Index < Configs.size(); Index++) {
      Sum[Index].Add(Rows[Index]);
      All[Index].Add(Rows[Index]);
    }
  }
  libdeflate_free_compressor(Deflate);
  std::printf("\n");
  for (const auto& [Name, Totals] : ByKind) {
    PrintSizes("total " + Name, Totals);
  }
  PrintSizes("total", All);

  std::printf(
      "\nspeed in MB/s of input (least time of %d run(s)): cpu = process CPU time, wall = "
      "elapsed time; the machine may be shared\npeak heap: the most the compression held at once, "
      "output included, in MiB, for the smallest input (%.1f KiB) and the largest (%.1f MiB), and "
      "for the largest "
      "per MiB of input\n",
      Repeat, static_cast<double>(All[0].SmallestInput) / 1024.0,
      static_cast<double>(All[0].LargestInput) / MIB);
  std::printf("%-16s", "");
  for (const auto& Entry : ByKind) {
    std::printf(" %8s %-8s", Entry.first.c_str(), "");
  }
  std::printf(" %8s %-8s %9s %9s %9s\n", "all", "", "smallest", "largest", "per MiB");
  std::printf("%-16s", "");
  for (size_t Kind = 0; Kind <= ByKind.size(); Kind++) {
    std::printf(" %8s %8s", "cpu", "wall");
  }
  std::printf("\n");
  for (size_t Index = 0; Index < Configs.size(); Index++) {
    std::printf("%-16s", Configs[Index].Name.c_str());
    for (const auto& Entry : ByKind) {
      const Figures& Sum = Entry.second[Index];
      std::printf(" %8.1f %8.1f", Speed(Sum.Input, Sum.CpuSeconds),
                  Speed(Sum.Input, Sum.WallSeconds));
    }
    const Figures& Sum = All[Index];
    std::printf(" %8.1f %8.1f", Speed(Sum.Input, Sum.CpuSeconds),
                Speed(Sum.Input, Sum.WallSeconds));
    if (Configs[Index].Ours) {
      std::printf(" %9.1f %9.1f %9.2f", static_cast<double>(Sum.SmallestPeak) / MIB,
                  static_cast<double>(Sum.LargestPeak) / MIB,
                  static_cast<double>(Sum.LargestPeak) / static_cast<double>(Sum.LargestInput));
    }
    std::printf("\n");
  }
  if (Failures != 0) {
    std::fprintf(stderr, "%d stream(s) failed their checks\n", Failures);
  }
  return Failures == 0 ? 0 : 1;
}
