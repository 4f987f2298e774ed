/*
 * Moves whole files between disk and memory with POSIX calls, turning a failure into false and a
 * short message. Reading accepts regular files and collects their bytes until end of file. Writing
 * fills a new file in the target's own directory, sets its mode, syncs and closes it, and renames
 * it last, so the target name never refers to half-written data. The two functions share no state.
 */
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TovanTool {
namespace {

std::string SystemError() { return std::strerror(errno); }

// "out.bin" gives ".", "/out.bin" gives "/" and "a/out.bin" gives "a". The temporary goes there
// because rename cannot cross file systems.
std::string DirectoryOf(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) {
    return ".";
  }
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

}  // namespace

bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error) {
  const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (File < 0) {
    Error = SystemError();
    return false;
  }
  struct stat Status;
  if (fstat(File, &Status) != 0) {
    Error = SystemError();
    close(File);
    return false;
  }
  if (!S_ISREG(Status.st_mode)) {
    Error = S_ISDIR(Status.st_mode) ? "is a directory" : "not a regular file";
    close(File);
    return false;
  }
  Bytes.clear();
  // The size is just a hint for the allocation; the loop reads until end of file, even if the file
  // has grown.
  Bytes.reserve(static_cast<size_t>(Status.st_size));
  uint8_t Buffer[1 << 16];
  for (;;) {
    const ssize_t Got = read(File, Buffer, sizeof(Buffer));
    if (Got < 0) {
      if (errno == EINTR) {
        continue;
      }
      Error = SystemError();
      close(File);
      return false;
    }
    if (Got == 0) {
      break;
    }
    Bytes.insert(Bytes.end(), Buffer, Buffer + Got);
  }
  close(File);
  return true;
}

bool WriteFileAtomically(const std::string& Path, const std::vector<uint8_t>& Bytes,
                         std::string& Error) {
  struct stat Existing;
  if (stat(Path.c_str(), &Existing) == 0 && S_ISDIR(Existing.st_mode)) {
    Error = "is a directory";
    return false;
  }
  std::string Temporary = DirectoryOf(Path) + "/.tovan-XXXXXX";
  // mkstemp replaces the X's in place, so it needs a writable, terminated buffer.
  std::vector<char> Name(Temporary.begin(), Temporary.end());
  Name.push_back('\0');
  const int File = mkstemp(Name.data());
  if (File < 0) {
    Error = SystemError();
    return false;
  }
  Temporary = Name.data();
  auto Abandon = [&]() {
    // The message is taken first, since close and unlink may change errno.
    Error = SystemError();
    close(File);
    unlink(Temporary.c_str());
    return false;
  };
  size_t Written = 0;
  while (Written < Bytes.size()) {
    const ssize_t Put = write(File, Bytes.data() + Written, Bytes.size() - Written);
    if (Put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Abandon();
    }
    // write may take fewer bytes than asked; the loop continues from there.
    Written += static_cast<size_t>(Put);
  }
  // mkstemp makes the file private; give it the usual permissions.
  const mode_t Mask = umask(0);
  umask(Mask);
  if (fchmod(File, 0666 & ~Mask) != 0 || fsync(File) != 0) {
    return Abandon();
  }
  if (close(File) != 0) {
    Error = SystemError();
    unlink(Temporary.c_str());
    return false;
  }
  if (rename(Temporary.c_str(), Path.c_str()) != 0) {
    Error = SystemError();
    unlink(Temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace TovanTool
