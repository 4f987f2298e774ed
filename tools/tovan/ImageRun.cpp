// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/tovan/ImageRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string.h>

#include "hostutil/Text.h"
#include "tools/common/OutputFile.h"

namespace TovanTool {
namespace {

// The answer's fixed part, as the child writes it; the failure text and
// the output bytes follow.
struct AnswerHeader {
  uint8_t Completed;
  uint8_t TimedOut;
  uint8_t DecompressCalled;
  // The padding is spelled out: three flag bytes and these five make 8, so Status starts at offset
  // 8. Child and parent are the same program on either side of a fork, so the struct can cross the
  // pipe as raw bytes.
  uint8_t Reserved[5];
  uint64_t Status;
  uint64_t FailureSize;
  uint64_t OutputSize;
};

constexpr size_t READ_CHUNK = size_t{1} << 20;
constexpr size_t MAX_SHOWN_LINE = 200;

// A pipe may accept only part of a large write, so this goes on from where the last write stopped.
// A Size of 0 succeeds without a write, as for an empty failure text.
bool WriteAll(int Descriptor, const void* Bytes, size_t Size) {
  const auto* At = static_cast<const uint8_t*>(Bytes);
  while (Size > 0) {
    const ssize_t Put = write(Descriptor, At, Size);
    if (Put < 0 && errno == EINTR) {
      continue;
    }
    // A write that takes nothing counts as a failure too; retrying it could loop forever.
    if (Put <= 0) {
      return false;
    }
    At += Put;
    Size -= static_cast<size_t>(Put);
  }
  return true;
}

[[noreturn]] void RunChild(pid_t Parent, int Answer, int Messages, const std::string& ImagePath,
                           const std::vector<uint8_t>& Section,
                           const PeiEmulator::EmulatorOptions& Options) {
  // The child's end must look like its own, and must not touch the
  // parent's temporary files.
  ToolCommon::RestoreDefaultSignals();
  // Nobody waits for a child whose tool has ended: it ends too.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that ends after prctl. If it ended earlier, the child
  // already has another parent, which this test finds, so it must come after prctl.
  if (getppid() != Parent) {
    _exit(1);
  }
  dup2(Messages, STDERR_FILENO);
  const PeiEmulator::EmulatedRun Run = PeiEmulator::RunDecompress(ImagePath, Section, Options);
  AnswerHeader Header = {};
  Header.Completed = Run.Completed ? 1 : 0;
  Header.TimedOut = Run.TimedOut ? 1 : 0;
  Header.DecompressCalled = Run.DecompressCalled ? 1 : 0;
  Header.Status = Run.Decompress.WideStatus();
  Header.FailureSize = Run.Failure.size();
  Header.OutputSize = Run.Decompress.Output.size();
  // The order is the one RunImageInChild takes apart: header, failure text, output. The first
  // failed write stops the rest.
  const bool Sent = WriteAll(Answer, &Header, sizeof Header) &&
                    WriteAll(Answer, Run.Failure.data(), Run.Failure.size()) &&
                    WriteAll(Answer, Run.Decompress.Output.data(), Run.Decompress.Output.size());
  // _exit skips the exit handlers and leaves unflushed the stdio buffers copied from the parent,
  // whose text would otherwise be printed twice. The parent accepts an answer only with status 0.
  _exit(Sent ? 0 : 1);
}

// The last line the child printed, shortened and made safe.
std::string LastLine(int Messages) {
  std::string Text;
  char Buffer[4096];
  off_t At = 0;
  for (;;) {
    // The file offset is shared with the child and stands where its writing stopped, so pread
    // reads from a position of its own, starting at 0.
    const ssize_t Got = pread(Messages, Buffer, sizeof Buffer, At);
    if (Got <= 0) {
      break;
    }
    Text.append(Buffer, static_cast<size_t>(Got));
    At += Got;
    // Only the end matters: beyond 8192 bytes the text is cut to its last 4096, so a talkative
    // child can't fill memory.
    if (Text.size() > 2 * sizeof Buffer) {
      Text.erase(0, Text.size() - sizeof Buffer);
    }
  }
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r' || Text.back() == ' ')) {
    Text.pop_back();
  }
  // Trailing line ends are gone by now, so "a\nb\n" gives "b" and not an empty line.
  const size_t Break = Text.find_last_of('\n');
  std::string Line = Break == std::string::npos ? Text : Text.substr(Break + 1);
  if (Line.size() > MAX_SHOWN_LINE) {
    Line = Line.substr(0, MAX_SHOWN_LINE) + "...";
  }
  return TovanUtil::Printable(Line);
}

// Everything the child sends, until it closes its end or the deadline
// passes; false when the deadline passed.
bool ReadAnswer(int Answer, std::chrono::steady_clock::time_point Deadline,
                std::vector<uint8_t>& Bytes) {
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
        Deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond left counts as passed.
    if (Left.count() <= 0) {
      return false;
    }
    struct pollfd Wait = {Answer, POLLIN, 0};
    // Waiting at most a second at a time keeps the value within poll's int; the deadline is
    // computed anew on each round.
    const int Ready = poll(&Wait, 1, static_cast<int>(std::min<long long>(Left.count(), 1000)));
    if (Ready < 0 && errno != EINTR) {
      return true;  // treated as the end; the answer is then incomplete
    }
    if (Ready <= 0) {
      continue;
    }
    const size_t Before = Bytes.size();
    // The buffer grows by a whole chunk for read to fill, then shrinks to what arrived. An
    // interrupted read therefore adds nothing.
    Bytes.resize(Before + READ_CHUNK);
    const ssize_t Got = read(Answer, Bytes.data() + Before, READ_CHUNK);
    Bytes.resize(Before + (Got > 0 ? static_cast<size_t>(Got) : 0));
    // Zero bytes means that every write end of the pipe is closed, which is how the answer ends;
    // its length is checked later, by the caller.
    if (Got == 0 || (Got < 0 && errno != EINTR && errno != EAGAIN)) {
      return true;
    }
  }
}

std::string HowItEnded(int Status) {
  if (WIFSIGNALED(Status)) {
    const int Signal = WTERMSIG(Status);
    return "the emulator was ended by signal " + std::to_string(Signal) + " (" + strsignal(Signal) +
           ")";
  }
  if (WIFEXITED(Status)) {
    return "the emulator exited with status " + std::to_string(WEXITSTATUS(Status)) +
           " before it answered";
  }
  return "the emulator ended before it answered";
}

}  // namespace

ImageAnswer RunImageInChild(const std::string& ImagePath, const std::vector<uint8_t>& Section,
                            const PeiEmulator::EmulatorOptions& Options, unsigned RunSeconds) {
  ImageAnswer Answer;
  int Channel[2];
  const int Messages = memfd_create("tovan-image-run", MFD_CLOEXEC);
  // pipe2 is tried only when the memory file exists, so on failure at most that file needs
  // closing. The message is built first, as close may change errno.
  if (Messages < 0 || pipe2(Channel, O_CLOEXEC) != 0) {
    Answer.Failure = std::string("cannot start the emulator: ") + std::strerror(errno);
    if (Messages >= 0) {
      close(Messages);
    }
    return Answer;
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RunSeconds);
  // Taken before the fork, so that the child can compare it with getppid.
  const pid_t Parent = getpid();
  const pid_t Child = fork();
  if (Child < 0) {
    Answer.Failure = std::string("cannot start the emulator: ") + std::strerror(errno);
    close(Channel[0]);
    close(Channel[1]);
    close(Messages);
    return Answer;
  }
  if (Child == 0) {
    close(Channel[0]);
    RunChild(Parent, Channel[1], Messages, ImagePath, Section, Options);
  }
  // While the parent held its own copy of the write end, ReadAnswer would never see the end of the
  // answer and each run would last until the deadline.
  close(Channel[1]);
  std::vector<uint8_t> Bytes;
  const bool InTime = ReadAnswer(Channel[0], Deadline, Bytes);
  // Closing before the wait makes a child that is still sending fail in its write, instead of
  // blocking on a full pipe while waitpid waits for it.
  close(Channel[0]);
  if (!InTime) {
    kill(Child, SIGKILL);
  }
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  // Read only after the child has been reaped, so that its last words are in the file.
  const std::string Printed = LastLine(Messages);
  close(Messages);
  if (!InTime) {
    Answer.TimedOut = true;
    Answer.Failure = "the run did not end within " + std::to_string(RunSeconds) + " s";
    return Answer;
  }
  AnswerHeader Header = {};
  // Each test makes the next one valid: the header is copied only when it is all there, and
  // FailureSize is compared with the remainder before it is subtracted, so nothing wraps. With 100
  // bytes received and a 32-byte header, 68 remain; a FailureSize of 8 then requires an OutputSize
  // of exactly 60.
  const bool Whole = WIFEXITED(Status) && WEXITSTATUS(Status) == 0 &&
                     Bytes.size() >= sizeof Header &&
                     (std::memcpy(&Header, Bytes.data(), sizeof Header), true) &&
                     Header.FailureSize <= Bytes.size() - sizeof Header &&
                     Header.OutputSize == Bytes.size() - sizeof Header - Header.FailureSize;
  if (!Whole) {
    Answer.Failure = HowItEnded(Status) + (Printed.empty() ? "" : ": " + Printed);
    return Answer;
  }
  // A whole answer can still report a failed run: TimedOut here is the emulator's own finding, not
  // the deadline above.
  Answer.Completed = Header.Completed != 0;
  Answer.TimedOut = Header.TimedOut != 0;
  Answer.DecompressCalled = Header.DecompressCalled != 0;
  Answer.Status = Header.Status;
  const auto* Failure = reinterpret_cast<const char*>(Bytes.data() + sizeof Header);
  Answer.Failure.assign(Failure, static_cast<size_t>(Header.FailureSize));
  // The output stays where it was read: the bytes before it are moved out.
  Bytes.erase(Bytes.begin(),
              Bytes.begin() + static_cast<std::ptrdiff_t>(sizeof Header + Header.FailureSize));
  Answer.Output.swap(Bytes);
  return Answer;
}

}  // namespace TovanTool
