// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/tovan/Inputs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "tools/tovan/Progress.h"

namespace TovanTool {
namespace {

constexpr size_t READ_CHUNK = size_t{1} << 20;
constexpr size_t PIECE_BYTES = size_t{8} << 20;
constexpr size_t HEADER_PIECE_BYTES = 4096;

// Pieces of an input whose size is unknown until its end, each mapped on its
// own so that joining them gives each one back as soon as it is copied.
class Pieces {
 public:
  Pieces() = default;
  ~Pieces() {
    for (const Piece& Part : Parts) {
      munmap(Part.Bytes, Part.Mapped);
    }
  }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  bool Empty() const { return Parts.empty(); }
  const uint8_t* First() const { return Parts.front().Bytes; }
  size_t FirstSize() const { return Parts.front().Used; }

  // A new last piece of Length bytes; null when there is no memory.
  uint8_t* Add(size_t Length) {
    void* Mapped =
        mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Mapped == MAP_FAILED) {
      return nullptr;
    }
    Parts.push_back({static_cast<uint8_t*>(Mapped), Length, Length});
    return Parts.back().Bytes;
  }
  // The last piece holds only Used bytes.
  void Shrink(size_t Used) { Parts.back().Used = Used; }

  void JoinInto(std::vector<uint8_t>& Bytes, size_t Total) {
    Bytes.clear();
    Bytes.reserve(Total);
    for (Piece& Part : Parts) {
      Bytes.insert(Bytes.end(), Part.Bytes, Part.Bytes + Part.Used);
      munmap(Part.Bytes, Part.Mapped);
      Part = {};
    }
    Parts.clear();
  }

 private:
  struct Piece {
    uint8_t* Bytes = nullptr;
    size_t Mapped = 0;
    size_t Used = 0;
  };
  std::vector<Piece> Parts;
};

// Reads up to Length bytes; fewer only at the end of the input, or, when
// StopWhenKnown is given, as soon as it can tell from the bytes read how
// much the input holds. -1 on error.
ssize_t ReadFully(int Descriptor, uint8_t* Into, size_t Length, Progress& Shown,
                  const NeededBytes* StopWhenKnown = nullptr) {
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
    if (StopWhenKnown != nullptr && (*StopWhenKnown)(Into, Got) != UINT64_MAX) {
      break;
    }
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
    ModeAndTimes = {true, static_cast<mode_t>(Status.st_mode & 07777), Status.st_atim,
                    Status.st_mtim};
    Size = static_cast<uint64_t>(Status.st_size);
  }
  Terminal = isatty(Descriptor) == 1;
  return true;
}

ReadResult InputFile::Read(uint64_t MaxBytes, std::vector<uint8_t>& Bytes, std::string& Error,
                           Progress& Shown, const NeededBytes& Needed) {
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
  // Read into pieces of their own and joined once the end is known: the
  // input costs its size, where a growing buffer costs up to twice that.
  Pieces Parts;
  const uint64_t Cap = std::min<uint64_t>(MaxBytes + 1, SIZE_MAX);
  uint64_t Wanted = UINT64_MAX;
  uint64_t Total = 0;
  for (;;) {
    if (Needed && Wanted == UINT64_MAX && !Parts.Empty()) {
      Wanted = Needed(Parts.First(), Parts.FirstSize());
    }
    // An input that declares more than the limit is refused at its header,
    // the rest unread.
    if (Wanted != UINT64_MAX && Wanted > MaxBytes) {
      return ReadResult::TooLarge;
    }
    if (Wanted != UINT64_MAX && Total >= Wanted) {
      uint8_t Probe;
      Unread = ReadFully(Descriptor, &Probe, 1, Shown) > 0;
      break;
    }
    const uint64_t Limit = std::min(Cap, Wanted);
    // A small first piece when its header tells how much to read, read as
    // it arrives so that the header is judged as soon as it is there.
    const bool HeaderPiece = Needed && Parts.Empty();
    const size_t Piece = HeaderPiece ? HEADER_PIECE_BYTES : PIECE_BYTES;
    const size_t Length = static_cast<size_t>(std::min<uint64_t>(Piece, Limit - Total));
    uint8_t* Into = Parts.Add(Length);
    if (Into == nullptr) {
      throw std::bad_alloc();
    }
    const ssize_t Got = ReadFully(Descriptor, Into, Length, Shown, HeaderPiece ? &Needed : nullptr);
    if (Got < 0) {
      Error = std::strerror(errno);
      return ReadResult::Failed;
    }
    Parts.Shrink(static_cast<size_t>(Got));
    Total += static_cast<uint64_t>(Got);
    if (Total > MaxBytes) {
      return ReadResult::TooLarge;
    }
    if (HeaderPiece && Needed(Into, static_cast<size_t>(Got)) != UINT64_MAX) {
      continue;  // judged at the top
    }
    if (static_cast<size_t>(Got) < Length) {
      break;
    }
  }
  Parts.JoinInto(Bytes, static_cast<size_t>(Total));
  return ReadResult::Done;
}

}  // namespace TovanTool
