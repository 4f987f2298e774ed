// SPDX-License-Identifier: BSD-2-Clause-Patent
// Section headers that another thread rewrites while the section calls run,
// as a caller's buffer shared with another agent may change: between the
// values the section was made with and values that reach far past the
// input. The input ends right before an inaccessible page, so a read past it
// faults. Every call either decodes the section as it was made or refuses
// it with a result a header could earn; a fault, an internal error or an
// out-of-memory means that the module saw a header the library never
// checked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/SectionWriter.h"
#include "testsupport/GuardedMemory.h"
#include "testsupport/RandomInputs.h"
#include "tovan/tovan.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One byte of a header field and its two values. Each field differs in one
// byte only, so a rewrite never tears it into a third value: every field
// reads either as made or as hostile.
struct Rewrite {
  size_t Offset;
  uint8_t Made;
  uint8_t Hostile;
};

struct ChangingCase {
  const char* Name;
  unsigned Flags;  // TOVAN_SECTION_ flags
  size_t DataSize;
};

// The stored sections are the 16 bytes copied as 16400; the
// standard ones reach 16 MiB past their bitstream and output.
const ChangingCase CASES[] = {
    {"stored", TOVAN_SECTION_STORE, 16},
    {"stored extended", TOVAN_SECTION_STORE | TOVAN_SECTION_EXTENDED, 16},
    {"standard", 0, 8000},
    {"standard extended", TOVAN_SECTION_EXTENDED, 8000},
};

Bytes MakeSection(const ChangingCase& Case, const Bytes& Data) {
  Bytes Section(tovan_compress_section_bound(Data.size()));
  size_t Size = 0;
  EXPECT_EQ(tovan_compress_section(Data.data(), Data.size(), Section.data(), Section.size(), &Size,
                                   TOVAN_LEVEL_FAST, Case.Flags),
            TOVAN_OK);
  Section.resize(Size);
  return Section;
}

// The declared length (Size's top byte, or ExtendedSize's), the stored
// UncompressedLength, or the stream's CompressedSize and DecodedSize, each
// far beyond the input.
std::vector<Rewrite> HostileRewrites(const ChangingCase& Case, const Bytes& Section) {
  const bool Extended = (Case.Flags & TOVAN_SECTION_EXTENDED) != 0;
  const size_t Header =
      Extended ? TestSupport::EXTENDED_HEADER_LENGTH : TestSupport::NORMAL_HEADER_LENGTH;
  std::vector<Rewrite> Rewrites;
  const auto Add = [&](size_t Offset, uint8_t Hostile) {
    Rewrites.push_back({Offset, Section[Offset], Hostile});
  };
  Add(Extended ? 7 : 2, Extended ? 0x01 : 0x40);
  if ((Case.Flags & TOVAN_SECTION_STORE) != 0) {
    Add(Header - 4, 0x40);  // UncompressedLength's second byte
  } else {
    Add(Header + 3, 0x01);  // CompressedSize's top byte
    Add(Header + 7, 0x01);  // DecodedSize's top byte
  }
  for (const Rewrite& Each : Rewrites) {
    EXPECT_NE(Each.Made, Each.Hostile) << "offset " << Each.Offset;
  }
  return Rewrites;
}

// The writer's stores race with the library's reads on purpose, as another
// agent's would; they are left out of the thread checker's view so that it
// watches the library's own state.
__attribute__((no_sanitize("thread"))) void RewriteUntilStopped(
    volatile uint8_t* Section, const std::vector<Rewrite>& Rewrites,
    const std::atomic<bool>& Stop) {
  while (!Stop.load(std::memory_order_relaxed)) {
    for (const Rewrite& Each : Rewrites) {
      Section[Each.Offset] = Each.Hostile;
    }
    for (const Rewrite& Each : Rewrites) {
      Section[Each.Offset] = Each.Made;
    }
  }
}

enum class Outcome { Decoded, Refused, Wrong };

// One call of either kind; Wrong with a message in Problem.
Outcome CallOnce(bool Allocating, const uint8_t* Section, size_t Size, const Bytes& Data,
                 std::string& Problem) {
  tovan_details Details;
  size_t OutSize = 0;
  tovan_result Result;
  Bytes Out(Data.size());
  void* Allocated = nullptr;
  if (Allocating) {
    Result =
        tovan_decompress_section_alloc(Section, Size, Data.size(), &Allocated, &OutSize, &Details);
  } else {
    Result = tovan_decompress_section(Section, Size, Out.data(), Out.size(), &OutSize, &Details);
  }
  if (Result == TOVAN_OK) {
    const uint8_t* Output = Allocating ? static_cast<const uint8_t*>(Allocated) : Out.data();
    const bool Same = OutSize == Data.size() && std::equal(Data.begin(), Data.end(), Output);
    tovan_free(Allocated);
    if (!Same) {
      Problem = "decoded " + std::to_string(OutSize) + " bytes that are not the section's";
      return Outcome::Wrong;
    }
    return Outcome::Decoded;
  }
  const tovan_result Room = Allocating ? TOVAN_ERROR_LIMIT : TOVAN_ERROR_OUTPUT_TOO_SMALL;
  if (Result != TOVAN_ERROR_DATA && Result != Room) {
    Problem = std::string(tovan_result_string(Result)) + ": " + Details.reason;
    return Outcome::Wrong;
  }
  return Outcome::Refused;
}

TEST(ChangingSection, CallsDecodeOnlyAHeaderTheyChecked) {
  // Enough calls for the rewrites to meet the calls both ways, with a cap
  // for a machine whose writer thread rarely runs. Where the writer shares
  // a core with the calls (a loaded or small machine), the header changes
  // only when the two threads switch, a few times in thousands of calls; so
  // past the minimum, until both outcomes are seen, each call first yields
  // the core, and meets the header as the writer left it at a fresh switch.
  constexpr int MIN_CALLS = 2000;
  constexpr int MAX_CALLS = 200000;
  for (const ChangingCase& Case : CASES) {
    const Bytes Data = TestSupport::LetterRepeats(Case.DataSize, 7);
    const Bytes Made = MakeSection(Case, Data);
    const std::vector<Rewrite> Rewrites = HostileRewrites(Case, Made);
    for (const bool Allocating : {false, true}) {
      SCOPED_TRACE(std::string(Case.Name) + (Allocating ? ", allocating" : ", into a buffer"));
      TestSupport::GuardedRun Input(Made);
      std::atomic<bool> Stop{false};
      std::thread Writer(RewriteUntilStopped, Input.Data(), std::cref(Rewrites), std::cref(Stop));
      int Decoded = 0;
      int Refused = 0;
      std::string Problem;
      for (int Call = 0; Problem.empty() && Call < MAX_CALLS &&
                         (Call < MIN_CALLS || Decoded == 0 || Refused == 0);
           Call++) {
        if (Call >= MIN_CALLS) {
          std::this_thread::yield();
        }
        switch (CallOnce(Allocating, Input.Data(), Input.Size(), Data, Problem)) {
          case Outcome::Decoded:
            Decoded++;
            break;
          case Outcome::Refused:
            Refused++;
            break;
          case Outcome::Wrong:
            break;
        }
      }
      Stop = true;
      Writer.join();
      ASSERT_EQ(Problem, "");
      // Both kinds of header reached the calls: the rewrites raced them.
      EXPECT_GT(Decoded, 0);
      EXPECT_GT(Refused, 0);
    }
  }
}

}  // namespace
