// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Outputs.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/ExitCodes.h"

namespace TovanTool {
namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int MAX_SYMLINK_HOPS = 40;

// The temporary file that a terminating signal must remove: one at a time,
// as outputs are written one after another. Read by the signal handler, so
// a fixed buffer and a flag set only once the name is complete.
char PendingTemporary[PATH_MAX + 1];
volatile sig_atomic_t HavePendingTemporary = 0;

extern "C" void RemovePendingTemporaryAndExit(int Signal) {
  if (HavePendingTemporary != 0) {
    unlink(PendingTemporary);
  }
  _exit(ToolCommon::EXIT_SIGNAL_BASE + Signal);
}

// Holds the terminating signals back on this thread for its lifetime, so
// that a temporary file and its registration come into being together.
class TerminatingSignalsHeld {
 public:
  TerminatingSignalsHeld() : Previous(HoldTerminatingSignals()) {}
  ~TerminatingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &Previous, nullptr); }

 private:
  sigset_t Previous;
};

std::string SystemError() { return std::strerror(errno); }

std::string DirectoryOf(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) {
    return ".";
  }
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string BaseNameOf(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// The file Path leads to through any symlinks; it need not exist yet.
bool FollowSymlinks(std::string Path, std::string& Final, std::string& Error) {
  for (int Hop = 0; Hop < MAX_SYMLINK_HOPS; Hop++) {
    struct stat Status;
    if (lstat(Path.c_str(), &Status) != 0) {
      if (errno != ENOENT) {
        Error = SystemError();
        return false;
      }
      Final = Path;
      return true;
    }
    if (!S_ISLNK(Status.st_mode)) {
      Final = Path;
      return true;
    }
    std::vector<char> Link(static_cast<size_t>(PATH_MAX) + 1);
    const ssize_t Length = readlink(Path.c_str(), Link.data(), Link.size() - 1);
    if (Length < 0) {
      Error = SystemError();
      return false;
    }
    const std::string Points(Link.data(), static_cast<size_t>(Length));
    Path = Points[0] == '/' ? Points : DirectoryOf(Path) + "/" + Points;
  }
  Error = "too many levels of symbolic links";
  return false;
}

bool SameFile(const struct stat& Status, const FileIdentity& Other) {
  return Other.Known && Status.st_dev == Other.Device && Status.st_ino == Other.Inode;
}

mode_t NewFileMode() {
  const mode_t Mask = umask(0);
  umask(Mask);
  return 0666 & ~Mask;
}

bool WriteAll(int Descriptor, const uint8_t* Bytes, size_t Size, std::string& Error) {
  while (Size > 0) {
    const ssize_t Put = write(Descriptor, Bytes, Size);
    if (Put < 0) {
      if (errno == EINTR) {
        continue;
      }
      Error = SystemError();
      return false;
    }
    Bytes += Put;
    Size -= static_cast<size_t>(Put);
  }
  return true;
}

std::string TemporaryPattern(const std::string& Target) {
  return DirectoryOf(Target) + "/." + BaseNameOf(Target) + ".tovan-XXXXXX";
}

// Records Name as the temporary file a terminating signal removes; call
// with the signals held, and only with a name complete but not yet created.
bool RegisterTemporary(std::string& Name, std::string& Error) {
  if (Name.size() >= sizeof(PendingTemporary)) {
    Error = std::strerror(ENAMETOOLONG);
    return false;
  }
  // A fresh random name: mkstemp's, taken and at once given up, so that the
  // link that follows makes the file.
  const int Made = mkstemp(&Name[0]);
  if (Made < 0) {
    Error = SystemError();
    return false;
  }
  close(Made);
  unlink(Name.c_str());
  std::memcpy(PendingTemporary, Name.c_str(), Name.size() + 1);
  HavePendingTemporary = 1;
  return true;
}

bool CreateNamedTemporary(const std::string& Target, int& Descriptor, std::string& Temporary,
                          std::string& Error) {
  std::string Name = TemporaryPattern(Target);
  if (Name.size() >= sizeof(PendingTemporary)) {
    Error = std::strerror(ENAMETOOLONG);
    return false;
  }
  const TerminatingSignalsHeld Held;
  Descriptor = mkstemp(&Name[0]);
  if (Descriptor < 0) {
    Error = SystemError();
    return false;
  }
  std::memcpy(PendingTemporary, Name.c_str(), Name.size() + 1);
  HavePendingTemporary = 1;
  Temporary = Name;
  return true;
}

}  // namespace

sigset_t HoldTerminatingSignals() {
  sigset_t Held;
  sigemptyset(&Held);
  for (int Signal : TERMINATING_SIGNALS) {
    sigaddset(&Held, Signal);
  }
  sigset_t Previous;
  pthread_sigmask(SIG_BLOCK, &Held, &Previous);
  return Previous;
}

void RemoveTemporaryFilesOnSignals() {
  struct sigaction Action {};
  Action.sa_handler = RemovePendingTemporaryAndExit;
  sigemptyset(&Action.sa_mask);
  for (int Signal : TERMINATING_SIGNALS) {
    sigaction(Signal, &Action, nullptr);
  }
}

OutputFile::~OutputFile() { Abandon(); }

OpenResult OutputFile::Open(const std::string& Path, const OutputRules& Rules, std::string& Error) {
  const std::string TerminalRefusal =
      "will not write compressed data to a terminal (-f writes it anyway)";
  const bool RefuseTerminal = Rules.Compressed && !Rules.Force;
  if (Path == "-") {
    struct stat Status;
    if (fstat(STDOUT_FILENO, &Status) == 0 && SameFile(Status, Rules.Input)) {
      Error = "standard output is the input itself";
      return OpenResult::Refused;
    }
    if (isatty(STDOUT_FILENO) == 1 && RefuseTerminal) {
      Error = TerminalRefusal;
      return OpenResult::Refused;
    }
    Descriptor = STDOUT_FILENO;
    return OpenResult::Opened;
  }
  if (Path.empty()) {
    Error = "an empty file name";
    return OpenResult::Failed;
  }
  std::string Final;
  if (!FollowSymlinks(Path, Final, Error)) {
    return OpenResult::Failed;
  }
  struct stat Status;
  if (stat(Final.c_str(), &Status) == 0) {
    if (S_ISDIR(Status.st_mode)) {
      Error = "is a directory";
      return OpenResult::Failed;
    }
    if (SameFile(Status, Rules.Input)) {
      Error = "is the input itself";
      return OpenResult::Refused;
    }
    if (!S_ISREG(Status.st_mode)) {
      // A device or a FIFO: written through, never replaced.
      Descriptor = open(Final.c_str(), O_WRONLY | O_CLOEXEC);
      if (Descriptor < 0) {
        Error = SystemError();
        return OpenResult::Failed;
      }
      OwnDescriptor = true;
      if (isatty(Descriptor) == 1 && RefuseTerminal) {
        Error = TerminalRefusal;
        return OpenResult::Refused;
      }
      return OpenResult::Opened;
    }
    if (!Rules.Force) {
      Error = "already exists (-f replaces it)";
      return OpenResult::Refused;
    }
    Mode = Status.st_mode & 07777;
  } else if (errno == ENOENT) {
    Mode = NewFileMode();
  } else {
    Error = SystemError();
    return OpenResult::Failed;
  }
  if (Rules.Times.Known) {
    Mode = Rules.Times.Mode;
  }
  Times = Rules.Times;
  Force = Rules.Force;
  Target = Final;
  // Unnamed where the file system can: nothing is left behind, whatever ends
  // the program.
  Descriptor = open(DirectoryOf(Final).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (Descriptor >= 0) {
    OwnDescriptor = true;
    Unnamed = true;
    return OpenResult::Opened;
  }
  if (!CreateNamedTemporary(Final, Descriptor, Temporary, Error)) {
    Target.clear();
    return OpenResult::Failed;
  }
  OwnDescriptor = true;
  return OpenResult::Opened;
}

bool OutputFile::Write(const uint8_t* Bytes, size_t Size, std::string& Error) {
  return WriteAll(Descriptor, Bytes, Size, Error);
}

// Gives the complete file the target's name: without Force only if the name
// is still free, so that a file that appeared meanwhile is never lost.
bool OutputFile::GiveName(std::string& Error) {
  if (Unnamed) {
    const std::string Self = "/proc/self/fd/" + std::to_string(Descriptor);
    if (!Force) {
      if (linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, Target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
      }
      Error = errno == EEXIST ? "already exists (-f replaces it)" : SystemError();
      return false;
    }
    // A name of its own first, then renamed over the target in one step.
    for (int Attempt = 0; Attempt < 100; Attempt++) {
      std::string Name = TemporaryPattern(Target);
      const TerminatingSignalsHeld Held;
      if (!RegisterTemporary(Name, Error)) {
        return false;
      }
      if (linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, Name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        Temporary = Name;
        break;
      }
      HavePendingTemporary = 0;
      if (errno != EEXIST) {
        Error = SystemError();
        return false;
      }
    }
    if (Temporary.empty()) {
      Error = "no free temporary name";
      return false;
    }
  }
  if (!Force) {
    if (renameat2(AT_FDCWD, Temporary.c_str(), AT_FDCWD, Target.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      Error = errno == EEXIST ? "already exists (-f replaces it)" : SystemError();
      return false;
    }
    // No RENAME_NOREPLACE here: a link fails just as surely on an existing
    // name.
    if (link(Temporary.c_str(), Target.c_str()) != 0) {
      Error = errno == EEXIST ? "already exists (-f replaces it)" : SystemError();
      return false;
    }
    unlink(Temporary.c_str());
    return true;
  }
  if (rename(Temporary.c_str(), Target.c_str()) != 0) {
    Error = SystemError();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string& Error) {
  if (Target.empty()) {
    const bool Closed = !OwnDescriptor || close(Descriptor) == 0;
    if (!Closed) {
      Error = SystemError();
    }
    OwnDescriptor = false;
    Descriptor = -1;
    return Closed;
  }
  if (fchmod(Descriptor, Mode) != 0 || fsync(Descriptor) != 0) {
    Error = SystemError();
    return false;
  }
  if (Times.Known) {
    const struct timespec Both[2] = {Times.Accessed, Times.Modified};
    if (futimens(Descriptor, Both) != 0) {
      Error = SystemError();
      return false;
    }
  }
  if (!GiveName(Error)) {
    return false;
  }
  // Named now: a signal from here on finds nothing to remove.
  HavePendingTemporary = 0;
  Temporary.clear();
  Target.clear();
  const int Closing = close(Descriptor);
  OwnDescriptor = false;
  Descriptor = -1;
  if (Closing != 0) {
    Error = SystemError();
    return false;
  }
  return true;
}

void OutputFile::Abandon() {
  if (OwnDescriptor) {
    close(Descriptor);
    OwnDescriptor = false;
  }
  if (!Temporary.empty()) {
    unlink(Temporary.c_str());
    HavePendingTemporary = 0;
    Temporary.clear();
  }
}

}  // namespace TovanTool
