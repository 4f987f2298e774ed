// SPDX-License-Identifier: BSD-2-Clause-Patent
// The no-clobber output writer of tovan-ffs and tovan-fv: the bytes go to a
// temporary file beside the output, which then takes the output's name in
// one step (rename with -f; link without, which refuses an existing name).
#include "tools/ffs/Output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Ffs {

bool WriteOutput(const std::string& Path, const std::vector<uint8_t>& Bytes, bool Force,
                 std::string& Error) {
  std::string Temporary = Path + ".XXXXXX";
  const int Descriptor = mkstemp(Temporary.data());
  if (Descriptor < 0) {
    Error = "cannot create " + Path + ": " + std::strerror(errno);
    return false;
  }
  fchmod(Descriptor, 0644);
  size_t Done = 0;
  bool Good = true;
  while (Good && Done < Bytes.size()) {
    const ssize_t Written = write(Descriptor, Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    Good = Written > 0;
    Done += Good ? static_cast<size_t>(Written) : 0;
  }
  Good = close(Descriptor) == 0 && Good;
  if (!Good) {
    Error = "cannot write " + Path + ": " + std::strerror(errno);
    unlink(Temporary.c_str());
    return false;
  }
  const int Placed =
      Force ? rename(Temporary.c_str(), Path.c_str()) : link(Temporary.c_str(), Path.c_str());
  const int Reason = errno;
  if (!Force || Placed != 0) {
    unlink(Temporary.c_str());
  }
  if (Placed != 0) {
    Error = Reason == EEXIST ? Path + " exists; -f replaces it"
                             : "cannot create " + Path + ": " + std::strerror(Reason);
    return false;
  }
  return true;
}

}  // namespace Ffs
