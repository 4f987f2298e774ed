// SPDX-License-Identifier: BSD-2-Clause-Patent
// A progress line on standard error for a file that takes a while: drawn in
// place only when standard error is a terminal and the file has taken more
// than about a second, and cleared when the file is done. Never in a pipe
// or a log.
#ifndef TOVAN_TOOL_PROGRESS_H_
#define TOVAN_TOOL_PROGRESS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace TovanTool {

class Progress {
 public:
  // Draws nothing unless Wanted and standard error is a terminal.
  explicit Progress(bool Wanted);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void StartFile(const std::string& Name);
  // A step of the file's work; Total 0 when its progress cannot be measured
  // (the line then shows the elapsed time).
  void Phase(const char* What, uint64_t Total);
  void Advance(uint64_t Bytes) { Done.fetch_add(Bytes, std::memory_order_relaxed); }
  // Clears the line, if one was drawn.
  void FinishFile();
  // Prints Line (and a newline) to standard error without tearing the
  // progress line, which is drawn again later.
  void Print(const std::string& Line);

 private:
  void Run();
  void Draw();
  void Clear();

  bool Enabled = false;
  std::mutex Lock;
  std::condition_variable Wake;
  std::thread Drawer;
  bool Stopping = false;
  bool Active = false;
  bool Drawn = false;
  std::string Name;
  std::string What;
  uint64_t Total = 0;
  std::atomic<uint64_t> Done{0};
  std::chrono::steady_clock::time_point FileStart;
  std::chrono::steady_clock::time_point PhaseStart;
};

}  // namespace TovanTool

#endif  // TOVAN_TOOL_PROGRESS_H_
