// SPDX-License-Identifier: BSD-2-Clause-Patent
// Timing helpers shared by the decode benchmarks: a decode is repeated until
// one sample lasts long enough for the clock, and each figure is the median
// of several such samples, timed in the thread's CPU time.
#ifndef TOVAN_BENCH_TIMING_H_
#define TOVAN_BENCH_TIMING_H_

#include <algorithm>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace DecodeBench {

// The calling thread's CPU time: the decoders are single-threaded, and time
// in which the thread waits for a core (other work on a shared machine)
// does not count against any of them.
struct Clock {
  using time_point = double;
  static time_point now() {
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
  }
};

inline double SecondsSince(Clock::time_point Start) { return Clock::now() - Start; }

// Repetitions of Work that take at least MinSeconds; Work runs at least once.
template <typename Work>
uint64_t CalibrateRepetitions(Work& Run, double MinSeconds) {
  uint64_t Repetitions = 1;
  for (;;) {
    const auto Start = Clock::now();
    for (uint64_t Index = 0; Index < Repetitions; Index++) {
      Run();
    }
    const double Elapsed = SecondsSince(Start);
    if (Elapsed >= MinSeconds || Repetitions >= (1ull << 30)) {
      return Repetitions;
    }
    // Aim a little above the target so that one more round usually does.
    const double Scale = Elapsed > 0 ? MinSeconds * 1.2 / Elapsed : 16.0;
    Repetitions = std::max<uint64_t>(
        Repetitions + 1,
        static_cast<uint64_t>(static_cast<double>(Repetitions) * std::min(Scale, 16.0)));
  }
}

// Seconds per call of Run in one sample of Repetitions calls.
template <typename Work>
double TimeSample(Work& Run, uint64_t Repetitions) {
  const auto Start = Clock::now();
  for (uint64_t Index = 0; Index < Repetitions; Index++) {
    Run();
  }
  return SecondsSince(Start) / static_cast<double>(Repetitions);
}

inline double Median(std::vector<double> Values) {
  if (Values.empty()) {
    return 0;
  }
  std::sort(Values.begin(), Values.end());
  const size_t Middle = Values.size() / 2;
  return Values.size() % 2 != 0 ? Values[Middle] : (Values[Middle - 1] + Values[Middle]) / 2;
}

// Median seconds per call of each of Count candidates, timed side by side:
// each is calibrated to MinSeconds, then every round takes one sample of
// each in turn, so that a change in the machine's load falls on all alike.
// RunOne(Which) makes one call of candidate Which.
template <typename Work>
std::vector<double> TimeSideBySide(int Count, Work RunOne, double MinSeconds, int Runs) {
  std::vector<uint64_t> Repetitions(static_cast<size_t>(Count));
  std::vector<std::vector<double>> Samples(static_cast<size_t>(Count));
  for (int Which = 0; Which < Count; Which++) {
    auto Run = [&RunOne, Which] { RunOne(Which); };
    Repetitions[static_cast<size_t>(Which)] = CalibrateRepetitions(Run, MinSeconds);
  }
  for (int Round = 0; Round < Runs; Round++) {
    for (int Which = 0; Which < Count; Which++) {
      auto Run = [&RunOne, Which] { RunOne(Which); };
      Samples[static_cast<size_t>(Which)].push_back(
          TimeSample(Run, Repetitions[static_cast<size_t>(Which)]));
    }
  }
  std::vector<double> Seconds;
  for (const std::vector<double>& Taken : Samples) {
    Seconds.push_back(Median(Taken));
  }
  return Seconds;
}

inline double MegabytesPerSecond(size_t Bytes, double Seconds) {
  return Seconds > 0 ? static_cast<double>(Bytes) / Seconds / 1e6 : 0;
}

inline std::string BaseName(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Keeps the compiler from proving a buffer's contents unused.
inline void KeepAlive(const void* Pointer) { asm volatile("" : : "g"(Pointer) : "memory"); }

}  // namespace DecodeBench

#endif  // TOVAN_BENCH_TIMING_H_
