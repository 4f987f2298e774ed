// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "hostutil/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace TovanUtil {
namespace {

constexpr size_t READ_CHUNK = size_t{1} << 20;

// Closes the descriptor however the read ends.
class Descriptor {
 public:
  explicit Descriptor(int Opened) : Value(Opened) {}
  ~Descriptor() {
    if (Value >= 0) {
      close(Value);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return Value; }

 private:
  int Value;
};

std::string TooLarge(const std::string& Path, uint64_t MaxBytes) {
  return "cannot read " + Path + ": more than " + std::to_string(MaxBytes) +
         " bytes, the most this program reads";
}

}  // namespace

bool ReadWholeFile(const std::string& Path, uint64_t MaxBytes, std::vector<uint8_t>& Bytes,
                   std::string& Error) {
  const Descriptor File(open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat Status;
  if (File.Get() < 0 || fstat(File.Get(), &Status) != 0) {
    Error = "cannot read " + Path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(Status.st_mode)) {
    Error = "cannot read " + Path + ": " + std::strerror(EISDIR);
    return false;
  }
  const bool Regular = S_ISREG(Status.st_mode);
  if (Regular && static_cast<uint64_t>(Status.st_size) > MaxBytes) {
    Error = TooLarge(Path, MaxBytes);
    return false;
  }
  // A regular file is read to its size (and a byte more, to see it did not
  // grow); anything else in chunks, to one byte past the limit.
  std::vector<uint8_t> Read;
  Read.reserve(Regular ? static_cast<size_t>(Status.st_size) + 1 : 0);
  for (;;) {
    const size_t Before = Read.size();
    const uint64_t Size = Regular ? static_cast<uint64_t>(Status.st_size) : 0;
    const uint64_t Chunk = Before < Size               ? Size - Before
                           : Before == Size && Regular ? 1
                                                       : READ_CHUNK;
    const size_t Want = static_cast<size_t>(std::min<uint64_t>(MaxBytes + 1 - Before, Chunk));
    if (Want == 0) {
      Error = TooLarge(Path, MaxBytes);
      return false;
    }
    Read.resize(Before + Want);
    const ssize_t Got = read(File.Get(), Read.data() + Before, Want);
    if (Got < 0) {
      Read.resize(Before);
      if (errno == EINTR) {
        continue;
      }
      Error = "cannot read " + Path + ": " + std::strerror(errno);
      return false;
    }
    Read.resize(Before + static_cast<size_t>(Got));
    if (Got == 0) {
      break;
    }
  }
  if (Read.size() > MaxBytes) {
    Error = TooLarge(Path, MaxBytes);
    return false;
  }
  Bytes.swap(Read);
  return true;
}

bool WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Bytes,
                    std::string& Error) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  if (!File) {
    Error = "cannot write " + Path + ": " + std::strerror(errno);
    return false;
  }
  File.write(reinterpret_cast<const char*>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
  File.close();
  // Closing flushes buffered bytes, so a full disk may show only now; an earlier write failure is
  // still set in the stream too.
  if (!File) {
    Error = "cannot write " + Path + ": write error";
    return false;
  }
  return true;
}

}  // namespace TovanUtil
