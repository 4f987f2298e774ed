// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Progress.h"

namespace TovanTool {
namespace {

constexpr size_t READ_CHUNK = size_t{1} << 20;

// Reads up to Length bytes; fewer only at the end of the input. -1 on error.
ssize_t ReadFully(int Descriptor, uint8_t* Into, size_t Length, Progress& Shown) {
  size_t Got = 0;
  while (Got < Length) {
    const ssize_t Now = read(Descriptor, Into + Got, std::min(Length - Got, READ_CHUNK));
    if (Now < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (Now == 0) {
      break;
    }
    Got += static_cast<size_t>(Now);
    Shown.Advance(static_cast<uint64_t>(Now));
  }
  return static_cast<ssize_t>(Got);
}

}  // namespace

InputFile::~InputFile() {
  if (OwnDescriptor) {
    close(Descriptor);
  }
}

bool InputFile::Open(const std::string& Path, std::string& Error) {
  if (Path == "-") {
    Descriptor = STDIN_FILENO;
  } else {
    Descriptor = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0) {
      Error = std::strerror(errno);
      return false;
    }
    OwnDescriptor = true;
  }
  struct stat Status;
  if (fstat(Descriptor, &Status) != 0) {
    Error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(Status.st_mode)) {
    Error = "is a directory";
    return false;
  }
  if (S_ISREG(Status.st_mode)) {
    Self = {true, Status.st_dev, Status.st_ino};
    Size = static_cast<uint64_t>(Status.st_size);
  }
  return true;
}

ReadResult InputFile::Read(uint64_t MaxBytes, std::vector<uint8_t>& Bytes, std::string& Error,
                           Progress& Shown) {
  Bytes.clear();
  if (Self.Known) {
    if (Size > MaxBytes) {
      return ReadResult::TooLarge;
    }
    Shown.Phase("reading", Size);
    Bytes.resize(static_cast<size_t>(Size));
    const ssize_t Got = ReadFully(Descriptor, Bytes.data(), Bytes.size(), Shown);
    if (Got < 0) {
      Error = std::strerror(errno);
      return ReadResult::Failed;
    }
    // A file that shrank while it was read ends where it ended.
    Bytes.resize(static_cast<size_t>(Got));
    return ReadResult::Done;
  }
  Shown.Phase("reading", 0);
  for (;;) {
    const size_t Before = Bytes.size();
    Bytes.resize(Before + READ_CHUNK);
    const ssize_t Got = ReadFully(Descriptor, Bytes.data() + Before, READ_CHUNK, Shown);
    if (Got < 0) {
      Error = std::strerror(errno);
      return ReadResult::Failed;
    }
    Bytes.resize(Before + static_cast<size_t>(Got));
    if (Bytes.size() > MaxBytes) {
      Bytes.clear();
      return ReadResult::TooLarge;
    }
    if (static_cast<size_t>(Got) < READ_CHUNK) {
      return ReadResult::Done;
    }
  }
}

}  // namespace TovanTool
