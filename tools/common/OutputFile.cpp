// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/common/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/ExitCodes.h"

namespace ToolCommon {
namespace {

// Signals whose default action ends the program: the temporary file goes,
// then the program exits with 128 + the signal number.
constexpr int TERMINATING_SIGNALS[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE,
                                       SIGALRM, SIGUSR1,   SIGUSR2, SIGXCPU, SIGXFSZ,
                                       SIGPROF, SIGVTALRM, SIGPOLL, SIGPWR};
// Signals of a fault in the program itself: the temporary file goes, then
// the signal takes its default course (a core dump where one is wanted).
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

constexpr const char* TEMPORARY_PREFIX = ".tovan-";

// The temporary file that a signal must remove: one at a time, as outputs
// are written one after another. Read by the signal handler, so a fixed
// buffer and a flag set only once the name is complete.
char PendingTemporary[PATH_MAX + 1];
volatile sig_atomic_t HavePendingTemporary = 0;

extern "C" void RemovePendingTemporaryAndExit(int Signal) {
  if (HavePendingTemporary != 0) {
    unlink(PendingTemporary);
    HavePendingTemporary = 0;
  }
  for (int Fault : FAULT_SIGNALS) {
    if (Signal == Fault) {
      // Blocked while this handler runs: delivered, by default, on return.
      signal(Signal, SIG_DFL);
      raise(Signal);
      return;
    }
  }
  _exit(EXIT_SIGNAL_BASE + Signal);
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

bool SameFile(const struct stat& Status, const FileIdentity& Other) {
  return Other.Known && Status.st_dev == Other.Device && Status.st_ino == Other.Inode;
}

// Devices (a terminal, /dev/null, a flash programmer's block device) and
// FIFOs take the output as it is written; they are never replaced.
bool WrittenThrough(const struct stat& Status) {
  return S_ISCHR(Status.st_mode) || S_ISBLK(Status.st_mode) || S_ISFIFO(Status.st_mode);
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

// A short name beside the target, whatever the target's own length:
// ".tovan-PID-XXXXXX". The process ID tells a later run whether its writer
// is still alive.
std::string TemporaryPattern(const std::string& Target) {
  return DirectoryOf(Target) + "/" + TEMPORARY_PREFIX + std::to_string(getpid()) + "-XXXXXX";
}

// Removes the temporary files of writers that were killed outright
// (SIGKILL, a power cut) from Directory: files of ours named by
// TemporaryPattern whose process is gone and that nobody holds locked
// (every writer holds its temporary file locked while it lives, which
// covers a process of the same ID on another machine sharing the
// directory). Anything else is left alone.
void RemoveStaleTemporaries(const std::string& Directory) {
  DIR* Listing = opendir(Directory.c_str());
  if (Listing == nullptr) {
    return;
  }
  const int Folder = dirfd(Listing);
  while (const dirent* Entry = readdir(Listing)) {
    const std::string Name = Entry->d_name;
    const size_t PrefixLength = std::strlen(TEMPORARY_PREFIX);
    if (Name.compare(0, PrefixLength, TEMPORARY_PREFIX) != 0) {
      continue;
    }
    char* End = nullptr;
    const long Writer = std::strtol(Name.c_str() + PrefixLength, &End, 10);
    if (Writer <= 0 || *End != '-' || std::strlen(End) != 7 || Writer == getpid() ||
        kill(static_cast<pid_t>(Writer), 0) == 0 || errno != ESRCH) {
      continue;
    }
    const int Stale = openat(Folder, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Stale < 0) {
      continue;
    }
    struct stat Status;
    if (fstat(Stale, &Status) == 0 && S_ISREG(Status.st_mode) && Status.st_uid == geteuid() &&
        flock(Stale, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(Folder, Name.c_str(), 0);
    }
    close(Stale);
  }
  closedir(Listing);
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
  RemoveStaleTemporaries(DirectoryOf(Target));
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
  flock(Descriptor, LOCK_EX | LOCK_NB);
  std::memcpy(PendingTemporary, Name.c_str(), Name.size() + 1);
  HavePendingTemporary = 1;
  Temporary = Name;
  return true;
}

// Where the file system has unnamed temporary files. The named fallback
// can be chosen for every output (TOVAN_NAMED_TEMPORARY=1), so that it can
// be tried on a file system that has them.
bool UnnamedTemporariesWanted() {
  const char* Named = std::getenv("TOVAN_NAMED_TEMPORARY");
  return Named == nullptr || std::strcmp(Named, "1") != 0;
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
    sigaddset(&Action.sa_mask, Signal);
  }
  const auto Take = [&Action](int Signal) {
    struct sigaction Before {};
    sigaction(Signal, nullptr, &Before);
    // A signal ignored by whoever started the program stays ignored.
    if (Before.sa_handler != SIG_IGN) {
      sigaction(Signal, &Action, nullptr);
    }
  };
  for (int Signal : TERMINATING_SIGNALS) {
    Take(Signal);
  }
  for (int Signal : FAULT_SIGNALS) {
    Take(Signal);
  }
}

void RestoreDefaultSignals() {
  HavePendingTemporary = 0;
  for (int Signal : TERMINATING_SIGNALS) {
    signal(Signal, SIG_DFL);
  }
  for (int Signal : FAULT_SIGNALS) {
    signal(Signal, SIG_DFL);
  }
}

OutputFile::~OutputFile() { Abandon(); }

OpenResult OutputFile::Open(const std::string& Path, const OutputRules& Rules, std::string& Error) {
  const std::string TerminalRefusal =
      "will not write compressed data to a terminal (-f writes it anyway)";
  const bool RefuseTerminal = Rules.Compressed && !Rules.Force;
  struct stat Name;
  struct stat Status;
  const bool Exists = lstat(Path.c_str(), &Name) == 0;
  const int Unreadable = Exists ? 0 : errno;
  const bool Link = Exists && S_ISLNK(Name.st_mode);
  // What a symlink leads to, when it leads anywhere.
  const bool Leads = Link && stat(Path.c_str(), &Status) == 0;
  struct stat Standard;
  // A link to the tool's own standard output (/dev/stdout) is standard
  // output, whatever it is.
  const bool IsStandardOutput = Leads && fstat(STDOUT_FILENO, &Standard) == 0 &&
                                Standard.st_dev == Status.st_dev &&
                                Standard.st_ino == Status.st_ino;
  if (Path == "-" || IsStandardOutput) {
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
  if (!Exists && Unreadable != ENOENT) {
    Error = std::strerror(Unreadable);
    return OpenResult::Failed;
  }
  if (Exists && !Link) {
    Status = Name;
  }
  if ((Exists && !Link) || Leads) {
    if (!Link && S_ISDIR(Status.st_mode)) {
      Error = "is a directory";
      return OpenResult::Failed;
    }
    if (!Link && SameFile(Status, Rules.Input)) {
      Error = "is the input itself";
      return OpenResult::Refused;
    }
    if (WrittenThrough(Status)) {
      // A device or a FIFO, such as /dev/null or /dev/stdout: written
      // through, never replaced.
      Descriptor = open(Path.c_str(), O_WRONLY | O_CLOEXEC);
      if (Descriptor < 0) {
        Error = SystemError();
        return OpenResult::Failed;
      }
      OwnDescriptor = true;
      struct stat Opened;
      if (fstat(Descriptor, &Opened) != 0 || !WrittenThrough(Opened)) {
        Error = "changed while it was opened";
        return OpenResult::Failed;
      }
      if (isatty(Descriptor) == 1 && RefuseTerminal) {
        Error = TerminalRefusal;
        return OpenResult::Refused;
      }
      return OpenResult::Opened;
    }
  }
  if (Exists) {
    if (!Rules.Force) {
      Error = Link ? "already exists as a symbolic link (-f replaces the link)"
                   : "already exists (-f replaces it)";
      return OpenResult::Refused;
    }
    if (!Link && !S_ISREG(Status.st_mode)) {
      Error = "is not a regular file";
      return OpenResult::Failed;
    }
  }
  // A replaced regular file keeps its mode; a new file, or one that takes
  // a link's place, gets the usual one.
  Mode = Exists && !Link ? Status.st_mode & 07777 : NewFileMode();
  if (Rules.Times.Known) {
    Mode = Rules.Times.Mode;
  }
  Times = Rules.Times;
  Force = Rules.Force;
  Target = Path;
  // Unnamed where the file system can: nothing is left behind, whatever ends
  // the program.
  Descriptor = UnnamedTemporariesWanted()
                   ? open(DirectoryOf(Path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
                   : -1;
  if (Descriptor >= 0) {
    OwnDescriptor = true;
    Unnamed = true;
    // Held locked, so that a later run never takes it for a leftover once
    // it has a name.
    flock(Descriptor, LOCK_EX | LOCK_NB);
    return OpenResult::Opened;
  }
  if (!CreateNamedTemporary(Path, Descriptor, Temporary, Error)) {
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
  // rename replaces the name itself, a symlink included, never what it
  // points to.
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

bool WriteOutputFile(const std::string& Path, const std::vector<uint8_t>& Bytes, bool Force,
                     std::string& Error) {
  OutputFile Output;
  OutputRules Rules;
  Rules.Force = Force;
  std::string Reason;
  const bool Written = Output.Open(Path, Rules, Reason) == OpenResult::Opened &&
                       Output.Write(Bytes.data(), Bytes.size(), Reason) && Output.Commit(Reason);
  if (!Written) {
    Error = "cannot write " + Path + ": " + Reason;
  }
  return Written;
}

}  // namespace ToolCommon
