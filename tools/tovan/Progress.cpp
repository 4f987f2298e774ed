// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/tovan/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "tools/common/OutputFile.h"

namespace TovanTool {
namespace {

// Draws a one-line progress status on stderr from a background thread, while the caller's thread
// reports files and phases. Lock guards the state both share and keeps their terminal writes from
// mixing; the byte count is read as an atomic. StartFile comes first, then Phase for each step,
// and FinishFile erases the line.
constexpr auto QUIET_START = std::chrono::seconds(1);
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);

size_t TerminalColumns() {
  winsize Size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0) {
    return Size.ws_col;
  }
  return 80;
}

}  // namespace

Progress::Progress(bool Wanted) : Enabled(Wanted && isatty(STDERR_FILENO) == 1) {
  // Without a thread Drawn stays false, so Clear writes nothing and Print still works.
  if (Enabled) {
    Drawer = std::thread([this] { Run(); });
  }
}

Progress::~Progress() {
  if (!Enabled) {
    return;
  }
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Stopping = true;
  }
  // Lock is released by now: Run must retake it to leave its wait, so joining while holding it
  // would deadlock.
  Wake.notify_all();
  Drawer.join();
}

void Progress::StartFile(const std::string& FileName) {
  std::lock_guard<std::mutex> Guard(Lock);
  Name = FileName;
  What.clear();
  Total = 0;
  Done = 0;
  Active = true;
  FileStart = PhaseStart = std::chrono::steady_clock::now();
}

void Progress::Phase(const char* Step, uint64_t StepTotal) {
  std::lock_guard<std::mutex> Guard(Lock);
  What = Step;
  Total = StepTotal;
  Done = 0;
  PhaseStart = std::chrono::steady_clock::now();
}

void Progress::FinishFile() {
  std::lock_guard<std::mutex> Guard(Lock);
  Active = false;
  Clear();
}

void Progress::Print(const std::string& Line) {
  std::lock_guard<std::mutex> Guard(Lock);
  Clear();
  std::fprintf(stderr, "%s\n", Line.c_str());
}

void Progress::Run() {
  // Terminating signals go to the thread that writes the outputs.
  ToolCommon::HoldTerminatingSignals();
  std::unique_lock<std::mutex> Guard(Lock);
  while (!Stopping) {
    Wake.wait_for(Guard, REDRAW_INTERVAL);
    // Measured from the file's start, not the phase's: a file done within a second shows nothing,
    // and later phases of a slow one appear at once.
    if (!Stopping && Active && std::chrono::steady_clock::now() - FileStart >= QUIET_START) {
      Draw();
    }
  }
  Clear();
}

// Called with Lock held.
void Progress::Draw() {
  char Text[512];
  const uint64_t Count = Done.load(std::memory_order_relaxed);
  // A zero total selects elapsed seconds and avoids dividing by zero; 50 of 200 bytes gives 25%.
  if (Total > 0) {
    std::snprintf(Text, sizeof(Text), "tovan: %s: %s %llu of %llu bytes (%.0f%%)", Name.c_str(),
                  What.c_str(), static_cast<unsigned long long>(Count),
                  static_cast<unsigned long long>(Total),
                  100.0 * static_cast<double>(Count) / static_cast<double>(Total));
  } else {
    const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - PhaseStart);
    std::snprintf(Text, sizeof(Text), "tovan: %s: %s (%llds)", Name.c_str(), What.c_str(),
                  static_cast<long long>(Seconds.count()));
  }
  std::string Line = Text;
  const size_t Columns = TerminalColumns();
  // On 80 columns the text is cut to 79, so it never wraps; the erase sequence clears a single
  // row.
  if (Line.size() >= Columns) {
    Line.resize(Columns - 1);
  }
  std::fprintf(stderr, "\r\033[K%s", Line.c_str());
  std::fflush(stderr);
  Drawn = true;
}

// Called with Lock held.
void Progress::Clear() {
  if (Drawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    Drawn = false;
  }
}

}  // namespace TovanTool
