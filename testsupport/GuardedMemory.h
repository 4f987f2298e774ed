// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory runs fenced by inaccessible pages, for tests and fuzz targets that
// must show that the module touches nothing outside what it was given.
#ifndef TOVAN_TESTSUPPORT_GUARDED_MEMORY_H_
#define TOVAN_TESTSUPPORT_GUARDED_MEMORY_H_

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace TestSupport {

constexpr size_t GUARD_PAGE_SIZE = 4096;

// Length accessible bytes whose last one lies right before a PROT_NONE page;
// another PROT_NONE page lies before the first accessible page. The bytes
// between that page and Data() (the slack) hold a known fill so that a write
// below Data() shows up even when it does not reach the guard.
class GuardedRun {
 public:
  GuardedRun(size_t RunLength, uint8_t SlackFill) : Length(RunLength) {
    DataPages = (Length + GUARD_PAGE_SIZE - 1) / GUARD_PAGE_SIZE;
    MappedBytes = (DataPages + 2) * GUARD_PAGE_SIZE;
    void* Region =
        mmap(nullptr, MappedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Region == MAP_FAILED) {
      std::fprintf(stderr, "guarded run: mmap of %zu bytes failed\n", MappedBytes);
      std::abort();
    }
    Mapping = static_cast<uint8_t*>(Region);
    FirstPage = Mapping + GUARD_PAGE_SIZE;
    if (DataPages > 0 &&
        mprotect(FirstPage, DataPages * GUARD_PAGE_SIZE, PROT_READ | PROT_WRITE) != 0) {
      std::fprintf(stderr, "guarded run: mprotect failed\n");
      std::abort();
    }
    Start = FirstPage + DataPages * GUARD_PAGE_SIZE - Length;
    SlackFillByte = SlackFill;
    if (Start > FirstPage) {
      std::memset(FirstPage, SlackFill, static_cast<size_t>(Start - FirstPage));
    }
  }
  // A writable copy of Bytes, the slack zero.
  explicit GuardedRun(const std::vector<uint8_t>& Bytes) : GuardedRun(Bytes.size(), 0) {
    Fill(Bytes.data(), Bytes.size());
  }
  ~GuardedRun() { munmap(Mapping, MappedBytes); }
  GuardedRun(const GuardedRun&) = delete;
  GuardedRun& operator=(const GuardedRun&) = delete;

  // The first of Length bytes; for a Length of 0, the inaccessible page itself.
  uint8_t* Data() const { return Start; }
  size_t Size() const { return Length; }

  void Fill(const uint8_t* Bytes, size_t Count) {
    if (Count > 0) {
      std::memcpy(Start, Bytes, Count);
    }
  }

  // True when the slack below Data() still holds its fill.
  bool SlackIntact() const {
    for (const uint8_t* Byte = FirstPage; Byte < Start; Byte++) {
      if (*Byte != SlackFillByte) {
        return false;
      }
    }
    return true;
  }

  // Makes the run read-only, so that a write to an input faults.
  void Seal() {
    if (DataPages > 0 && mprotect(FirstPage, DataPages * GUARD_PAGE_SIZE, PROT_READ) != 0) {
      std::fprintf(stderr, "guarded run: mprotect failed\n");
      std::abort();
    }
  }

 private:
  size_t Length;
  size_t DataPages = 0;
  size_t MappedBytes = 0;
  uint8_t* Mapping = nullptr;
  uint8_t* FirstPage = nullptr;
  uint8_t* Start = nullptr;
  uint8_t SlackFillByte = 0;
};

}  // namespace TestSupport

#endif  // TOVAN_TESTSUPPORT_GUARDED_MEMORY_H_
