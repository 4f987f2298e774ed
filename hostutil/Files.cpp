// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "hostutil/Files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace TovanUtil {

// Moves whole files between disk and byte vectors in binary mode, so no newline is translated;
// Error is written only on failure.
bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    Error = "cannot read " + Path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> Read((std::istreambuf_iterator<char>(File)),
                            std::istreambuf_iterator<char>());
  if (File.bad()) {
    Error = "cannot read " + Path + ": read error";
    return false;
  }
  // Swapped in only after a complete read, so a failure leaves the caller's Bytes as they were.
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
