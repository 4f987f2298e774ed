// SPDX-License-Identifier: BSD-2-Clause-Patent
// The public C API, linked once against the shared and once against the
// static library: round trips in every form, each result reached by a real
// input, exact and one-short capacities, truncations, and concurrent calls.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/BitWriter.h"
#include "testsupport/BlockWriter.h"
#include "testsupport/SectionWriter.h"
#include "testsupport/GuardedMemory.h"
#include "testsupport/RandomInputs.h"
#include "tovan/tovan.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TestSupport::GuardedRun;
using TestSupport::StandardSection;

constexpr uint8_t SENTINEL = 0x5C;
constexpr size_t UNTOUCHED = 0xABCDEF;

using TestSupport::LetterRepeats;

tovan_compress_options Options(int Level, unsigned Flags) {
  tovan_compress_options Chosen = TOVAN_COMPRESS_OPTIONS_INIT;
  Chosen.level = Level;
  Chosen.flags = Flags;
  return Chosen;
}

// How a piece of data is packed and unpacked.
struct Form {
  const char* Name;
  bool Section;
  int Level;
  unsigned Flags;
};

const Form FORMS[] = {
    {"stream fast", false, TOVAN_LEVEL_FAST, 0},
    {"stream best", false, TOVAN_LEVEL_BEST, 0},
    {"section fast", true, TOVAN_LEVEL_FAST, 0},
    {"section best extended", true, TOVAN_LEVEL_BEST, TOVAN_SECTION_EXTENDED},
    {"stored", true, TOVAN_LEVEL_BEST, TOVAN_SECTION_STORE},
    {"stored extended", true, TOVAN_LEVEL_BEST, TOVAN_SECTION_STORE | TOVAN_SECTION_EXTENDED},
    {"section with CRC32", true, TOVAN_LEVEL_FAST, TOVAN_SECTION_CRC32},
    {"stored with CRC32", true, TOVAN_LEVEL_BEST, TOVAN_SECTION_STORE | TOVAN_SECTION_CRC32},
};

// The CRC32 section's header, which the module produces and the section
// calls check and take off.
constexpr size_t CRC32_HEADER = 28;

// A failed compression into Out clears what it wrote there: a run of zeros
// from the start, then the sentinel the buffer held before. The run's
// length, or SIZE_MAX when Out is not of that shape.
size_t ClearedRun(const Bytes& Out) {
  const auto End = std::find_if(Out.begin(), Out.end(), [](uint8_t Byte) { return Byte != 0; });
  if (!std::all_of(End, Out.end(), [](uint8_t Byte) { return Byte == SENTINEL; })) {
    return SIZE_MAX;
  }
  return static_cast<size_t>(End - Out.begin());
}

Bytes Pack(const Form& How, const Bytes& Data) {
  const size_t Bound =
      How.Section ? tovan_compress_section_bound(Data.size()) : tovan_compress_bound(Data.size());
  Bytes Out(Bound);
  size_t Size = 0;
  const tovan_result Result =
      How.Section
          ? tovan_compress_section(Data.data(), Data.size(), Out.data(), Out.size(), &Size,
                                   How.Level, How.Flags)
          : tovan_compress(Data.data(), Data.size(), Out.data(), Out.size(), &Size, How.Level);
  EXPECT_EQ(Result, TOVAN_OK) << How.Name;
  Out.resize(Size);
  return Out;
}

tovan_result Unpack(bool Section, const Bytes& Packed, void* Out, size_t Capacity, size_t* Size,
                    tovan_details* Details = nullptr) {
  return Section
             ? tovan_decompress_section(Packed.data(), Packed.size(), Out, Capacity, Size, Details)
             : tovan_decompress(Packed.data(), Packed.size(), Out, Capacity, Size, Details);
}

tovan_result UnpackAlloc(bool Section, const Bytes& Packed, size_t Limit, void** Out, size_t* Size,
                         tovan_details* Details = nullptr) {
  return Section ? tovan_decompress_section_alloc(Packed.data(), Packed.size(), Limit, Out, Size,
                                                  Details)
                 : tovan_decompress_alloc(Packed.data(), Packed.size(), Limit, Out, Size, Details);
}

// A block whose Extra set gives three symbols 1-bit codes: more than the
// code space holds, so the decoder refuses the stream at its first header.
Bytes OversubscribedStream(uint32_t DecodedSize) {
  TestSupport::BitWriter Bits;
  Bits.Bits(1, 16);  // symbol count
  Bits.Bits(3, 5);   // Extra count
  for (int Length = 0; Length < 3; Length++) {
    Bits.Bits(1, 3);
  }
  Bits.Bits(0, 2);  // zero run after the third length
  return TestSupport::MakeStream(Bits.Data(), DecodedSize);
}

// A block whose first symbol is a match: nothing precedes it to copy from.
Bytes MatchBeforeStartStream() {
  TestSupport::BitWriter Bits;
  TestSupport::WriteBlock(Bits,
                          {1, TestSupport::AllCharLengths(), TestSupport::AllPositionLengths()},
                          {TestSupport::Match(3, 0)});
  return TestSupport::MakeStream(Bits.Data(), 3);
}

TEST(Library, RoundTripsInEveryForm) {
  // 10000 bytes: an output as many pages long as the decoder's scratch.
  const Bytes Inputs[] = {{},
                          {0x42},
                          LetterRepeats(10000, 3),
                          LetterRepeats(100000, 1),
                          TestSupport::RandomBytes(70000, 2)};
  for (const Form& How : FORMS) {
    for (const Bytes& Data : Inputs) {
      SCOPED_TRACE(std::string(How.Name) + ", " + std::to_string(Data.size()) + " bytes");
      const Bytes Packed = Pack(How, Data);

      tovan_info Info;
      ASSERT_EQ(How.Section ? tovan_section_info(Packed.data(), Packed.size(), &Info, nullptr)
                            : tovan_stream_info(Packed.data(), Packed.size(), &Info, nullptr),
                TOVAN_OK);
      EXPECT_EQ(Info.output_size,
                Data.size() + ((How.Flags & TOVAN_SECTION_CRC32) != 0 ? CRC32_HEADER : 0));
      if (How.Section) {
        EXPECT_EQ(Info.section_type, TOVAN_SECTION_TYPE_COMPRESSION);
        EXPECT_EQ(Info.extended != 0, (How.Flags & TOVAN_SECTION_EXTENDED) != 0);
        EXPECT_EQ(Info.header_size, Info.extended ? 13u : 9u);
        EXPECT_EQ(Info.section_size, Packed.size());
        EXPECT_EQ(Info.compression_type, (How.Flags & TOVAN_SECTION_STORE) != 0
                                             ? TOVAN_NOT_COMPRESSED
                                             : TOVAN_STANDARD_COMPRESSION);
      }

      // Into a buffer of exactly the output's size, its end against a guard page;
      // a CRC32 section's header takes room but is not delivered.
      GuardedRun Out(Bytes(Info.output_size));
      size_t Size = UNTOUCHED;
      tovan_details Details;
      ASSERT_EQ(Unpack(How.Section, Packed, Out.Data(), Info.output_size, &Size, &Details),
                TOVAN_OK)
          << Details.reason;
      ASSERT_EQ(Size, Data.size());
      EXPECT_EQ(Bytes(Out.Data(), Out.Data() + Size), Data);

      void* Allocated = nullptr;
      ASSERT_EQ(UnpackAlloc(How.Section, Packed, Info.output_size, &Allocated, &Size, &Details),
                TOVAN_OK);
      ASSERT_NE(Allocated, nullptr);
      EXPECT_EQ(Bytes(static_cast<uint8_t*>(Allocated), static_cast<uint8_t*>(Allocated) + Size),
                Data);
      tovan_free(Allocated);
      EXPECT_EQ(Details.module_called, 1);
      EXPECT_EQ(Details.status, 0u);
      EXPECT_STREQ(Details.reason, "");
    }
  }
}

// Incompressible and skewed inputs stay inside the bound at both levels.
// Three chunks of input: the bytes do not depend on how many threads share
// them, and the level-only calls give the same bytes.
TEST(Library, ThreadCountDoesNotChangeTheBytes) {
  Bytes Data = LetterRepeats(600 * 1024, 11);
  const Bytes Noise = TestSupport::RandomBytes(100 * 1024, 12);
  std::copy(Noise.begin(), Noise.end(), Data.begin() + 250 * 1024);  // across a chunk's end
  const struct {
    const char* Name;
    int Section;
    tovan_compress_options Options;
  } Cases[] = {
      {"stream fast", 0, Options(TOVAN_LEVEL_FAST, 0)},
      {"section best extended", 1, Options(TOVAN_LEVEL_BEST, TOVAN_SECTION_EXTENDED)},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Form How = {Case.Name, Case.Section != 0, Case.Options.level, Case.Options.flags};
    const Bytes Expected = Pack(How, Data);
    for (unsigned Threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(Threads);
      tovan_compress_options Options = Case.Options;
      Options.threads = Threads;
      Bytes Out(Expected.size(), SENTINEL);
      size_t Size = UNTOUCHED;
      ASSERT_EQ(tovan_compress_ex(Data.data(), Data.size(), Out.data(), Out.size(), &Size,
                                  Case.Section, &Options),
                TOVAN_OK);
      EXPECT_EQ(Size, Expected.size());
      EXPECT_TRUE(Out == Expected);
    }
    Bytes Decoded(Data.size());
    size_t Size = 0;
    ASSERT_EQ(Unpack(How.Section, Expected, Decoded.data(), Decoded.size(), &Size), TOVAN_OK);
    EXPECT_TRUE(Decoded == Data);
  }
}

// options_size lets the options grow: a caller that knows fewer fields than
// this library is refused, one that knows more is served while the fields
// unknown here are 0.
TEST(Library, OptionsSizeGatesTheFieldsRead) {
  const Bytes Data = LetterRepeats(5000, 21);
  struct Grown {
    tovan_compress_options Known;
    uint64_t Later;
  };
  const struct {
    const char* Name;
    size_t OptionsSize;
    uint64_t Later;
    tovan_result Expected;
  } Cases[] = {
      {"this header", sizeof(tovan_compress_options), 0, TOVAN_OK},
      {"no size", 0, 0, TOVAN_ERROR_ARGUMENT},
      {"one field short", offsetof(tovan_compress_options, progress_context), 0,
       TOVAN_ERROR_ARGUMENT},
      {"a later header, its field 0", sizeof(Grown), 0, TOVAN_OK},
      {"a later header, its field set", sizeof(Grown), 1, TOVAN_ERROR_ARGUMENT},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Grown Given = {Options(TOVAN_LEVEL_FAST, 0), Case.Later};
    Given.Known.options_size = Case.OptionsSize;
    Bytes Out(tovan_compress_section_bound(Data.size()), SENTINEL);
    size_t Size = UNTOUCHED;
    EXPECT_EQ(
        tovan_compress_ex(Data.data(), Data.size(), Out.data(), Out.size(), &Size, 1, &Given.Known),
        Case.Expected);
    EXPECT_EQ(Size == UNTOUCHED, Case.Expected != TOVAN_OK);
  }
}

// The progress callback sees every chunk in order on the calling thread, and
// stopping it leaves the output untouched.
TEST(Library, ProgressCallbackReportsChunksAndCanStop) {
  const Bytes Data = LetterRepeats(3 * 256 * 1024 + 100, 22);
  struct Seen {
    std::vector<size_t> Done;
    size_t Total = 0;
    size_t StopAfter = SIZE_MAX;
    bool OtherThread = false;
    std::thread::id Caller = std::this_thread::get_id();
  };
  const auto Progress = [](void* Context, size_t Done, size_t Total) -> int {
    auto& Record = *static_cast<Seen*>(Context);
    Record.Done.push_back(Done);
    Record.Total = Total;
    Record.OtherThread |= std::this_thread::get_id() != Record.Caller;
    return Record.Done.size() >= Record.StopAfter ? 1 : 0;
  };
  for (unsigned Threads : {1u, 4u}) {
    SCOPED_TRACE(Threads);
    for (size_t StopAfter : {SIZE_MAX, size_t{2}}) {
      Seen Record;
      Record.StopAfter = StopAfter;
      tovan_compress_options Chosen = Options(TOVAN_LEVEL_FAST, 0);
      Chosen.threads = Threads;
      Chosen.progress = Progress;
      Chosen.progress_context = &Record;
      Bytes Out(tovan_compress_bound(Data.size()), SENTINEL);
      size_t Size = UNTOUCHED;
      const tovan_result Result =
          tovan_compress_ex(Data.data(), Data.size(), Out.data(), Out.size(), &Size, 0, &Chosen);
      EXPECT_FALSE(Record.OtherThread);
      EXPECT_EQ(Record.Total, Data.size());
      if (StopAfter == SIZE_MAX) {
        EXPECT_EQ(Result, TOVAN_OK);
        EXPECT_EQ(Record.Done, (std::vector<size_t>{1u << 18, 2u << 18, 3u << 18, Data.size()}));
      } else {
        EXPECT_EQ(Result, TOVAN_ERROR_CANCELLED);
        EXPECT_EQ(Record.Done.size(), 2u);
        EXPECT_EQ(Size, UNTOUCHED);
        // Two chunks were written straight into Out, and cleared.
        const size_t Cleared = ClearedRun(Out);
        EXPECT_NE(Cleared, SIZE_MAX);
        EXPECT_GT(Cleared, 0u);
      }
    }
  }
}

// The bounds never wrap: they grow with the size up to SIZE_MAX and stay
// there.
// A buffer a third of the output's size is found too small as the output
// passes its end, before the later chunks are compressed, on one thread or
// several; every byte of it was written and is cleared.
TEST(Library, TooSmallBufferStopsTheWorkAndIsCleared) {
  const Bytes Data = LetterRepeats(3 * 256 * 1024 + 100, 23);
  const Bytes Packed = Pack(FORMS[0], Data);
  for (unsigned Threads : {1u, 4u}) {
    SCOPED_TRACE(Threads);
    size_t Chunks = 0;
    tovan_compress_options Chosen = Options(TOVAN_LEVEL_FAST, 0);
    Chosen.threads = Threads;
    Chosen.progress = [](void* Context, size_t, size_t) -> int {
      ++*static_cast<size_t*>(Context);
      return 0;
    };
    Chosen.progress_context = &Chunks;
    Bytes Out(Packed.size() / 3, SENTINEL);
    size_t Size = UNTOUCHED;
    EXPECT_EQ(
        tovan_compress_ex(Data.data(), Data.size(), Out.data(), Out.size(), &Size, 0, &Chosen),
        TOVAN_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(Size, UNTOUCHED);
    EXPECT_LT(Chunks, 2u);
    EXPECT_EQ(Out, Bytes(Out.size(), 0));
  }
}

TEST(Library, BoundsSaturate) {
  const size_t Sizes[] = {0, 1, 1u << 20, SIZE_MAX / 9, SIZE_MAX / 2, SIZE_MAX - 20, SIZE_MAX};
  size_t Previous = 0, PreviousSection = 0;
  for (size_t Size : Sizes) {
    SCOPED_TRACE(Size);
    const size_t Bound = tovan_compress_bound(Size);
    const size_t SectionBound = tovan_compress_section_bound(Size);
    EXPECT_GE(Bound, Size);
    EXPECT_GE(Bound, Previous);
    EXPECT_GE(SectionBound, Bound);
    EXPECT_GE(SectionBound, PreviousSection);
    Previous = Bound;
    PreviousSection = SectionBound;
  }
  EXPECT_EQ(tovan_compress_bound(SIZE_MAX), SIZE_MAX);
  EXPECT_EQ(tovan_compress_section_bound(SIZE_MAX), SIZE_MAX);
}

// The largest input each kind accepts has a bound; one byte more is
// refused as too large, without being read, and has none.
TEST(Library, BoundsEndWhereTheFormatEnds) {
  if (sizeof(size_t) < 8) {
    GTEST_SKIP() << "needs a 64-bit size_t";
  }
  struct Limit {
    bool Section;
    size_t Largest;
  };
  const Limit LIMITS[] = {{false, size_t{UINT32_MAX}}, {true, size_t{UINT32_MAX} - 13}};
  const size_t Length = size_t{1} << 32;
  void* Mapping =
      mmap(nullptr, Length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(Mapping, MAP_FAILED);
  for (const Limit& Each : LIMITS) {
    SCOPED_TRACE(Each.Section ? "section" : "stream");
    const auto Bound = [&](size_t Size) {
      return Each.Section ? tovan_compress_section_bound(Size) : tovan_compress_bound(Size);
    };
    EXPECT_GE(Bound(Each.Largest), Each.Largest);
    EXPECT_LT(Bound(Each.Largest), SIZE_MAX);
    EXPECT_EQ(Bound(Each.Largest + 1), SIZE_MAX);
    Bytes Out(64);
    size_t Size = UNTOUCHED;
    const tovan_result Result =
        Each.Section ? tovan_compress_section(Mapping, Each.Largest + 1, Out.data(), Out.size(),
                                              &Size, TOVAN_LEVEL_FAST, TOVAN_SECTION_STORE)
                     : tovan_compress(Mapping, Each.Largest + 1, Out.data(), Out.size(), &Size,
                                      TOVAN_LEVEL_FAST);
    EXPECT_EQ(Result, TOVAN_ERROR_INPUT_TOO_LARGE);
    EXPECT_EQ(Size, UNTOUCHED);
  }
  munmap(Mapping, Length);
}

TEST(Library, CompressedSizeStaysInsideTheBound) {
  std::vector<Bytes> Inputs;
  for (size_t Size : {size_t{1}, size_t{100}, size_t{5000}, size_t{300000}}) {
    Inputs.push_back(TestSupport::RandomBytes(Size, static_cast<uint32_t>(Size)));
  }
  // Random bytes from alphabets that change every few hundred bytes, so
  // that blocks end often and each pays a header.
  Bytes Shifting = TestSupport::RandomBytes(200000, 9);
  for (size_t Index = 0; Index < Shifting.size(); Index++) {
    Shifting[Index] =
        static_cast<uint8_t>(Shifting[Index] % (2 + (Index / 300) % 200) + (Index / 300) * 37);
  }
  Inputs.push_back(Shifting);
  for (const Bytes& Data : Inputs) {
    for (int Level : {TOVAN_LEVEL_FAST, TOVAN_LEVEL_BEST}) {
      Bytes Out(tovan_compress_bound(Data.size()));
      size_t Size = 0;
      EXPECT_EQ(tovan_compress(Data.data(), Data.size(), Out.data(), Out.size(), &Size, Level),
                TOVAN_OK)
          << Data.size() << " bytes, level " << Level;
    }
  }
}

// One byte short is refused, and the caller's buffer and size are left as
// they were; exactly enough works.
TEST(Library, CapacityExactFitsOneByteShortIsRefused) {
  const Bytes Data = LetterRepeats(20000, 3);
  for (const Form& How : FORMS) {
    SCOPED_TRACE(How.Name);
    const Bytes Packed = Pack(How, Data);
    const auto Compress = [&](Bytes& Out, size_t* Size) {
      return How.Section ? tovan_compress_section(Data.data(), Data.size(), Out.data(), Out.size(),
                                                  Size, How.Level, How.Flags)
                         : tovan_compress(Data.data(), Data.size(), Out.data(), Out.size(), Size,
                                          How.Level);
    };
    // Exactly the output's room gives the bytes a bound-sized buffer gets.
    Bytes Exact(Packed.size(), SENTINEL);
    size_t Size = UNTOUCHED;
    EXPECT_EQ(Compress(Exact, &Size), TOVAN_OK);
    EXPECT_EQ(Size, Packed.size());
    EXPECT_EQ(Exact, Packed);
    // One byte less: refused, and what was written is cleared.
    Bytes Out(Packed.size() - 1, SENTINEL);
    Size = UNTOUCHED;
    EXPECT_EQ(Compress(Out, &Size), TOVAN_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_NE(ClearedRun(Out), SIZE_MAX);
    EXPECT_EQ(Size, UNTOUCHED);

    Bytes Decoded(Data.size() - 1, SENTINEL);
    tovan_details Details;
    EXPECT_EQ(Unpack(How.Section, Packed, Decoded.data(), Decoded.size(), &Size, &Details),
              TOVAN_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(Decoded, Bytes(Data.size() - 1, SENTINEL));
    EXPECT_EQ(Size, UNTOUCHED);
    if (How.Section) {
      EXPECT_EQ(Details.module_called, 0);
    }

    void* Allocated = &Size;
    EXPECT_EQ(UnpackAlloc(How.Section, Packed, Data.size() - 1, &Allocated, &Size),
              TOVAN_ERROR_LIMIT);
    EXPECT_EQ(Allocated, &Size);
    EXPECT_EQ(Size, UNTOUCHED);
  }
}

// Every proper prefix of a stream or section is bad data, and no call reads
// beyond the bytes it is given (each prefix ends against a guard page).
TEST(Library, TruncatedInputsAreBadData) {
  const Bytes Data = LetterRepeats(3000, 4);
  for (const Form& How : FORMS) {
    SCOPED_TRACE(How.Name);
    const Bytes Packed = Pack(How, Data);
    Bytes Out(Data.size());
    for (size_t Length = 0; Length < Packed.size(); Length++) {
      GuardedRun Prefix(Bytes(Packed.begin(), Packed.begin() + static_cast<long>(Length)));
      size_t Size = UNTOUCHED;
      const tovan_result Result =
          How.Section
              ? tovan_decompress_section(Prefix.Data(), Length, Out.data(), Out.size(), &Size,
                                         nullptr)
              : tovan_decompress(Prefix.Data(), Length, Out.data(), Out.size(), &Size, nullptr);
      ASSERT_EQ(Result, TOVAN_ERROR_DATA) << Length << " bytes";
      ASSERT_EQ(Size, UNTOUCHED);
    }
  }
}

// Refusals of the module's code: the result, the module's own status, and
// the reason.
TEST(Library, RefusalsCarryTheModuleStatusAndReason) {
  struct Case {
    const char* Name;
    Bytes Section;
    const char* StatusName;  // null: refused before the module
    const char* Reason;      // a part of the reason
    size_t Decoded = 0;      // the output the decoder may have written before it stopped
  };
  TestSupport::SectionFields NotCompression;
  NotCompression.Type = 0x02;
  // An FFS file header, say: another type, and a length far beyond the input.
  TestSupport::SectionFields ForeignLong;
  ForeignLong.Type = 0x1A;
  ForeignLong.DeclaredLength = 0x8B3A2D;
  TestSupport::SectionFields UnknownType;
  UnknownType.CompressionType = 0x02;
  TestSupport::SectionFields StoredTooLong;
  StoredTooLong.UncompressedLength = 10;
  TestSupport::SectionFields Shorter;
  Shorter.DeclaredLength = 5;
  const Bytes Oversubscribed = OversubscribedStream(10);
  Bytes CutStream = Oversubscribed;
  CutStream.pop_back();
  Bytes CutSection = StandardSection(Oversubscribed);
  CutSection.pop_back();
  const Case Cases[] = {
      {"unusable set", StandardSection(Oversubscribed), "EFI_NOT_FOUND",
       "block 0 at bit 0: the Extra set is unusable", 10},
      {"match before start", StandardSection(MatchBeforeStartStream(), true), "EFI_NOT_FOUND",
       "reaches before the first output byte", 3},
      {"not a compression section", TestSupport::MakeSection(NotCompression, {}),
       "EFI_INVALID_PARAMETER", "its type byte is 0x02, not 0x01"},
      {"another type declaring more than is present", TestSupport::MakeSection(ForeignLong, {}),
       "EFI_INVALID_PARAMETER", "its type byte is 0x1A"},
      {"unknown compression type", TestSupport::MakeSection(UnknownType, {}), "EFI_NOT_FOUND",
       "compression type 0x02"},
      {"stored length beyond payload", TestSupport::MakeSection(StoredTooLong, Bytes(9)),
       "EFI_NOT_FOUND", "beyond the 9-byte payload"},
      {"shorter than its header", TestSupport::MakeSection(Shorter, {}), "EFI_INVALID_PARAMETER",
       "less than its 9-byte header"},
      {"payload without stream header", StandardSection(Bytes(7)), "EFI_NOT_FOUND",
       "too few for the 8-byte stream header"},
      {"bitstream beyond payload", StandardSection(TestSupport::MakeStream(Bytes(4), 0, 5)),
       "EFI_NOT_FOUND", "declares 5 bitstream bytes"},
      {"section beyond input", CutSection, nullptr, "but the input holds"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Bytes Out(64, SENTINEL);
    size_t Size = UNTOUCHED;
    tovan_details Details;
    EXPECT_EQ(tovan_decompress_section(Each.Section.data(), Each.Section.size(), Out.data(),
                                       Out.size(), &Size, &Details),
              TOVAN_ERROR_DATA);
    // What a decode may have written is cleared, the rest untouched.
    for (size_t Index = 0; Index < Out.size(); Index++) {
      ASSERT_TRUE(Out[Index] == SENTINEL || (Index < Each.Decoded && Out[Index] == 0)) << Index;
    }
    EXPECT_EQ(Size, UNTOUCHED);
    EXPECT_EQ(Details.module_called, Each.StatusName != nullptr);
    if (Each.StatusName != nullptr) {
      EXPECT_STREQ(Details.status_name, Each.StatusName);
      EXPECT_EQ(Details.status >> 63, 1u);
    } else {
      EXPECT_EQ(Details.status_name, nullptr);
    }
    EXPECT_NE(std::strstr(Details.reason, Each.Reason), nullptr) << Details.reason;
  }

  // The bare stream gets the decoder's status and the same reason.
  void* Allocated = nullptr;
  size_t Size = UNTOUCHED;
  tovan_details Details;
  EXPECT_EQ(tovan_decompress_alloc(Oversubscribed.data(), Oversubscribed.size(), 100, &Allocated,
                                   &Size, &Details),
            TOVAN_ERROR_DATA);
  EXPECT_EQ(Allocated, nullptr);
  EXPECT_STREQ(Details.status_name, "EFI_INVALID_PARAMETER");
  EXPECT_STREQ(Details.reason,
               "block 0 at bit 0: the Extra set is unusable: its 3 codes of up to 1 bit neither "
               "fill the code space nor are absent");
  Bytes Out(10);
  EXPECT_EQ(
      tovan_decompress(CutStream.data(), CutStream.size(), Out.data(), Out.size(), &Size, &Details),
      TOVAN_ERROR_DATA);
  EXPECT_EQ(Details.module_called, 0);
  EXPECT_NE(std::strstr(Details.reason, "declares 4 bitstream bytes but the input holds 3"),
            nullptr)
      << Details.reason;
  EXPECT_EQ(tovan_decompress(Oversubscribed.data(), Oversubscribed.size(), Out.data(), Out.size(),
                             &Size, &Details),
            TOVAN_ERROR_DATA);
  EXPECT_STREQ(Details.status_name, "EFI_INVALID_PARAMETER");
  EXPECT_NE(std::strstr(Details.reason, "the Extra set is unusable"), nullptr) << Details.reason;
}

// The header calls refuse what the decompression calls refuse from the
// headers, in the same words, and both say when the input looks like the
// other kind.
TEST(Library, HeaderCallsAndDecodesShareOneVerdict) {
  const Bytes Stream = Pack(FORMS[0], LetterRepeats(3000, 23));
  const Bytes Section = Pack(FORMS[2], LetterRepeats(3000, 23));
  const std::string Text = "plain text, not a section at all";
  TestSupport::SectionFields UnknownType;
  UnknownType.CompressionType = 0x02;
  const struct {
    const char* Name;
    bool AsSection;
    Bytes Input;
    const char* Reason;  // null: accepted
    int OtherKind;
  } Cases[] = {
      {"section", true, Section, nullptr, 0},
      {"stream", false, Stream, nullptr, 0},
      {"a bare stream as a section", true, Stream, "not a compression section", 1},
      {"a section as a stream", false, Section, "bitstream bytes but the input holds", 1},
      {"text as a section", true, Bytes(Text.begin(), Text.end()), "its type byte is 0x69", 0},
      {"unknown compression type", true, TestSupport::MakeSection(UnknownType, {}),
       "compression type 0x02 is neither", 0},
      {"too short", true, Bytes(3), "3 bytes, too short for a section header", 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Bytes& In = Case.Input;
    tovan_info Info;
    std::memset(&Info, SENTINEL, sizeof(Info));
    const tovan_info Untouched = Info;
    tovan_details InfoDetails;
    const tovan_result InfoResult =
        Case.AsSection ? tovan_section_info(In.data(), In.size(), &Info, &InfoDetails)
                       : tovan_stream_info(In.data(), In.size(), &Info, &InfoDetails);
    void* Allocated = nullptr;
    size_t Size = 0;
    tovan_details DecodeDetails;
    const tovan_result DecodeResult =
        UnpackAlloc(Case.AsSection, In, 1u << 20, &Allocated, &Size, &DecodeDetails);
    tovan_free(Allocated);
    if (Case.Reason == nullptr) {
      EXPECT_EQ(InfoResult, TOVAN_OK);
      EXPECT_EQ(DecodeResult, TOVAN_OK);
      EXPECT_EQ(Info.output_size, 3000u);
      continue;
    }
    EXPECT_EQ(InfoResult, TOVAN_ERROR_DATA);
    EXPECT_EQ(DecodeResult, TOVAN_ERROR_DATA);
    EXPECT_EQ(std::memcmp(&Info, &Untouched, sizeof(Info)), 0);
    EXPECT_NE(std::strstr(InfoDetails.reason, Case.Reason), nullptr) << InfoDetails.reason;
    EXPECT_STREQ(DecodeDetails.reason, InfoDetails.reason);
    EXPECT_EQ(InfoDetails.looks_like_other_kind, Case.OtherKind);
    EXPECT_EQ(DecodeDetails.looks_like_other_kind, Case.OtherKind);
  }
}

// A decode that stops after writing part of its output into the caller's
// buffer (guarded right behind it) leaves it cleared where it wrote and
// untouched further on: never a partial output, and no clearing of the
// whole room. It stops at a match reaching before the first byte (inside
// the fast path's block), or at the unusable header of the next block.
TEST(Library, FailedDecodeClearsWhatItWrote) {
  constexpr uint32_t DECLARED = 64 * 1024;
  std::vector<TestSupport::Item> Items;
  for (unsigned Index = 0; Index < 3000; Index++) {
    Items.push_back(TestSupport::Literal('q' + Index % 3));
  }
  for (int Copy = 0; Copy < 8; Copy++) {
    Items.push_back(TestSupport::Match(256, 2));
  }
  const size_t Decoded = 3000 + 8 * 256;
  const TestSupport::BlockSpec Block = {0, TestSupport::AllCharLengths(),
                                        TestSupport::AllPositionLengths()};
  TestSupport::BitWriter BadMatch;
  std::vector<TestSupport::Item> WithBadMatch = Items;
  WithBadMatch.push_back(TestSupport::Match(3, 6000));
  TestSupport::WriteBlock(
      BadMatch,
      {static_cast<unsigned>(WithBadMatch.size()), Block.CharLengths, Block.PositionLengths},
      WithBadMatch);
  TestSupport::BitWriter BadBlock;
  TestSupport::WriteBlock(
      BadBlock, {static_cast<unsigned>(Items.size()), Block.CharLengths, Block.PositionLengths},
      Items);
  BadBlock.Bits(1, 16);  // then a block whose Extra set gives three symbols 1-bit codes
  BadBlock.Bits(3, 5);
  for (int Length = 0; Length < 3; Length++) {
    BadBlock.Bits(1, 3);
  }
  BadBlock.Bits(0, 2);
  for (const TestSupport::BitWriter* Bits : {&BadMatch, &BadBlock}) {
    const Bytes Stream = TestSupport::MakeStream(Bits->Data(), DECLARED);
    for (bool Section : {false, true}) {
      SCOPED_TRACE(std::string(Bits == &BadMatch ? "bad match" : "bad block") +
                   (Section ? ", section" : ", stream"));
      const Bytes Packed = Section ? StandardSection(Stream) : Stream;
      GuardedRun Out(DECLARED, 0);
      std::memset(Out.Data(), SENTINEL, DECLARED);
      size_t Size = UNTOUCHED;
      ASSERT_EQ(Unpack(Section, Packed, Out.Data(), DECLARED, &Size), TOVAN_ERROR_DATA);
      EXPECT_EQ(Size, UNTOUCHED);
      const uint8_t* Written = Out.Data();
      EXPECT_EQ(std::count(Written, Written + Decoded, 0), static_cast<long>(Decoded));
      EXPECT_TRUE(std::all_of(Written + Decoded, Written + DECLARED,
                              [](uint8_t Byte) { return Byte == 0 || Byte == SENTINEL; }));
      EXPECT_TRUE(std::all_of(Written + Decoded + 64, Written + DECLARED,
                              [](uint8_t Byte) { return Byte == SENTINEL; }));
    }
  }
}

// Past any number of blocks, a refusal still names the block and bit where
// the decoder stopped.
TEST(Library, RefusalKeepsItsLocationPastManyBlocks) {
  constexpr uint32_t LITERAL_BLOCKS = 100001;
  TestSupport::BitWriter Bits;
  // A block of one literal: its count, then Extra, Char&Len and Position
  // sets of a single symbol each (count field 0, then the symbol).
  const struct {
    uint32_t Value;
    unsigned Width;
  } OneLiteral[] = {{1, 16}, {0, 5}, {0, 5}, {0, 9}, {'a', 9}, {0, 4}, {0, 4}};
  for (uint32_t Block = 0; Block < LITERAL_BLOCKS; Block++) {
    for (const auto& Field : OneLiteral) {
      Bits.Bits(Field.Value, Field.Width);
    }
  }
  const uint64_t BadBlockBit = uint64_t{LITERAL_BLOCKS} * 52;
  Bits.Bits(1, 16);  // then a block whose Extra set gives three symbols 1-bit codes
  Bits.Bits(3, 5);
  for (int Length = 0; Length < 3; Length++) {
    Bits.Bits(1, 3);
  }
  Bits.Bits(0, 2);
  const Bytes Stream = TestSupport::MakeStream(Bits.Data(), LITERAL_BLOCKS + 10);
  const std::string Expected = "block " + std::to_string(LITERAL_BLOCKS) + " at bit " +
                               std::to_string(BadBlockBit) + ": the Extra set is unusable";
  for (bool Section : {false, true}) {
    SCOPED_TRACE(Section ? "section" : "stream");
    void* Allocated = nullptr;
    size_t Size = 0;
    tovan_details Details;
    EXPECT_EQ(UnpackAlloc(Section, Section ? StandardSection(Stream, true) : Stream, 1u << 20,
                          &Allocated, &Size, &Details),
              TOVAN_ERROR_DATA);
    EXPECT_EQ(std::string(Details.reason).rfind(Expected, 0), 0u) << Details.reason;
  }
}

// A tiny section or stream declaring 4 GiB is refused by the limit at once,
// before anything is allocated or decoded.
TEST(Library, HugeDeclaredOutputIsRefusedByTheLimit) {
  const Bytes Stream = TestSupport::MakeStream({}, 0xFFFFFFFFu);
  for (bool Extended : {false, true}) {
    const Bytes Section = StandardSection(Stream, Extended);
    void* Allocated = nullptr;
    size_t Size = UNTOUCHED;
    tovan_details Details;
    EXPECT_EQ(tovan_decompress_section_alloc(Section.data(), Section.size(), 1u << 20, &Allocated,
                                             &Size, &Details),
              TOVAN_ERROR_LIMIT);
    EXPECT_EQ(Details.module_called, 0);
    EXPECT_NE(std::strstr(Details.reason, "4294967295 bytes"), nullptr) << Details.reason;
  }
  void* Allocated = nullptr;
  size_t Size = UNTOUCHED;
  EXPECT_EQ(
      tovan_decompress_alloc(Stream.data(), Stream.size(), 1u << 20, &Allocated, &Size, nullptr),
      TOVAN_ERROR_LIMIT);
  Bytes Out(16);
  EXPECT_EQ(tovan_decompress(Stream.data(), Stream.size(), Out.data(), Out.size(), &Size, nullptr),
            TOVAN_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(Size, UNTOUCHED);
}

TEST(Library, BadArgumentsAreRefused) {
  const Bytes Data(10, 1);
  Bytes Out(1000);
  size_t Size = 0;
  void* Allocated = nullptr;
  EXPECT_EQ(tovan_compress(Data.data(), Data.size(), Out.data(), Out.size(), &Size, 0),
            TOVAN_ERROR_ARGUMENT);
  EXPECT_EQ(
      tovan_compress(Data.data(), Data.size(), Out.data(), Out.size(), nullptr, TOVAN_LEVEL_FAST),
      TOVAN_ERROR_ARGUMENT);
  EXPECT_EQ(tovan_compress(nullptr, 5, Out.data(), Out.size(), &Size, TOVAN_LEVEL_FAST),
            TOVAN_ERROR_ARGUMENT);
  EXPECT_EQ(tovan_compress_section(Data.data(), Data.size(), Out.data(), Out.size(), &Size,
                                   TOVAN_LEVEL_FAST, 0x8),
            TOVAN_ERROR_ARGUMENT);
  // Section flags mean nothing to a bare stream; the options are required.
  const tovan_compress_options StoredStream = Options(TOVAN_LEVEL_FAST, TOVAN_SECTION_STORE);
  EXPECT_EQ(
      tovan_compress_ex(Data.data(), Data.size(), Out.data(), Out.size(), &Size, 0, &StoredStream),
      TOVAN_ERROR_ARGUMENT);
  EXPECT_EQ(tovan_compress_ex(Data.data(), Data.size(), Out.data(), Out.size(), &Size, 1, nullptr),
            TOVAN_ERROR_ARGUMENT);
  EXPECT_EQ(tovan_decompress(Data.data(), Data.size(), nullptr, 5, &Size, nullptr),
            TOVAN_ERROR_ARGUMENT);
  EXPECT_EQ(tovan_decompress_alloc(Data.data(), Data.size(), 100, nullptr, &Size, nullptr),
            TOVAN_ERROR_ARGUMENT);
  EXPECT_EQ(
      tovan_decompress_section_alloc(Data.data(), Data.size(), 100, &Allocated, nullptr, nullptr),
      TOVAN_ERROR_ARGUMENT);
  EXPECT_EQ(tovan_section_info(Data.data(), Data.size(), nullptr, nullptr), TOVAN_ERROR_ARGUMENT);
  // Empty inputs may come without a pointer: they are just too short.
  EXPECT_EQ(tovan_decompress(nullptr, 0, Out.data(), Out.size(), &Size, nullptr), TOVAN_ERROR_DATA);
  tovan_info Info;
  EXPECT_EQ(tovan_stream_info(nullptr, 0, &Info, nullptr), TOVAN_ERROR_DATA);
}

// An input of 4 GiB and one byte: mapped, never touched, refused by size.
TEST(Library, InputBeyondThirtyTwoBitsIsTooLarge) {
  if (sizeof(size_t) < 8) {
    GTEST_SKIP() << "needs a 64-bit size_t";
  }
  const size_t Length = (size_t{1} << 32) + 1;
  void* Mapping =
      mmap(nullptr, Length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(Mapping, MAP_FAILED);
  Bytes Out(64);
  size_t Size = UNTOUCHED;
  EXPECT_EQ(tovan_compress(Mapping, Length, Out.data(), Out.size(), &Size, TOVAN_LEVEL_FAST),
            TOVAN_ERROR_INPUT_TOO_LARGE);
  EXPECT_EQ(tovan_compress_section(Mapping, Length - 8, Out.data(), Out.size(), &Size,
                                   TOVAN_LEVEL_FAST, TOVAN_SECTION_STORE),
            TOVAN_ERROR_INPUT_TOO_LARGE);
  EXPECT_EQ(Size, UNTOUCHED);
  munmap(Mapping, Length);
}

#if !defined(TOVAN_SANITIZED)
// Run in a child process with its address space capped just above what it
// uses; returns 0 when both allocation failures are reported as such.
int DecodeUnderAddressCap(const Bytes& Stream, const Bytes& Section) {
  // Neither call's 1 GiB output fits under the cap.
  long Pages = 0;
  FILE* Statm = std::fopen("/proc/self/statm", "r");
  if (Statm == nullptr || std::fscanf(Statm, "%ld", &Pages) != 1) {
    return 10;
  }
  const rlim_t Cap =
      static_cast<rlim_t>(Pages) * static_cast<rlim_t>(getpagesize()) + (rlim_t{64} << 20);
  const rlimit Limit = {Cap, Cap};
  if (setrlimit(RLIMIT_AS, &Limit) != 0) {
    return 11;
  }
  void* Allocated = nullptr;
  size_t Size = 0;
  tovan_details Details;
  if (tovan_decompress_alloc(Stream.data(), Stream.size(), SIZE_MAX, &Allocated, &Size, &Details) !=
      TOVAN_ERROR_MEMORY) {
    return 12;
  }
  // The section's output is the module's allocation, which fails.
  if (tovan_decompress_section_alloc(Section.data(), Section.size(), SIZE_MAX, &Allocated, &Size,
                                     &Details) != TOVAN_ERROR_MEMORY ||
      Details.status_name == nullptr ||
      std::strcmp(Details.status_name, "EFI_OUT_OF_RESOURCES") != 0) {
    return 13;
  }
  return 0;
}

// Allocations that fail are out of memory, with the module's status where
// it ran.
TEST(LibraryDeathTest, AllocationFailuresAreOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes Stream = TestSupport::MakeStream({}, 1u << 30);
  const Bytes Section = StandardSection(Stream);
  EXPECT_EXIT(_exit(DecodeUnderAddressCap(Stream, Section)), ::testing::ExitedWithCode(0), "");
}
#endif

#if !defined(TOVAN_SANITIZED)
// In a child process: the peak resident memory, beyond what it held before,
// of decoding a 17-byte section (or 8-byte stream) that declares 64 MiB of
// zeros through Call. 0 when it stays below one and a half outputs.
int DecodeWithinOneOutput(int Call) {
  constexpr uint32_t OUTPUT = 64u << 20;
  const Bytes Stream = TestSupport::MakeStream({}, OUTPUT);
  const Bytes Section = StandardSection(Stream);
  // A fresh caller's buffer, resident only where it is written.
  void* Out = mmap(nullptr, OUTPUT, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const auto Kilobytes = [](const char* Field) {
    FILE* Status = std::fopen("/proc/self/status", "r");
    char Line[256];
    long Value = -1;
    while (Status != nullptr && std::fgets(Line, sizeof(Line), Status) != nullptr) {
      if (std::strncmp(Line, Field, std::strlen(Field)) == 0) {
        Value = std::atol(Line + std::strlen(Field));
      }
    }
    if (Status != nullptr) {
      std::fclose(Status);
    }
    return Value;
  };
  FILE* Reset = std::fopen("/proc/self/clear_refs", "w");  // the peak restarts from now
  if (Out == MAP_FAILED || Reset == nullptr || std::fputs("5", Reset) < 0) {
    return 10;
  }
  std::fclose(Reset);
  const long Before = Kilobytes("VmRSS:");
  void* Allocated = nullptr;
  size_t Size = 0;
  tovan_result Result = TOVAN_ERROR_INTERNAL;
  switch (Call) {
    case 0:
      Result = tovan_decompress_section_alloc(Section.data(), Section.size(), OUTPUT, &Allocated,
                                              &Size, nullptr);
      break;
    case 1:
      Result =
          tovan_decompress_section(Section.data(), Section.size(), Out, OUTPUT, &Size, nullptr);
      break;
    case 2:
      Result = tovan_decompress(Stream.data(), Stream.size(), Out, OUTPUT, &Size, nullptr);
      break;
    default:
      Result =
          tovan_decompress_alloc(Stream.data(), Stream.size(), OUTPUT, &Allocated, &Size, nullptr);
      break;
  }
  const long Peak = Kilobytes("VmHWM:");
  if (Result != TOVAN_OK || Size != OUTPUT) {
    return 11;
  }
  const long Grown = Peak - Before;
  std::fprintf(stderr, "call %d: peak %ld KiB above the %ld KiB before, for %u KiB of output\n",
               Call, Grown, Before, OUTPUT >> 10);
  return Grown < static_cast<long>(OUTPUT / 1024 * 3 / 2) ? 0 : 12;
}

// Every decompression call holds about one output at its peak, whether it
// allocates the output or fills the caller's buffer.
TEST(LibraryDeathTest, DecodingPeaksAtAboutOneOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int Call = 0; Call < 4; Call++) {
    SCOPED_TRACE(Call);
    EXPECT_EXIT(_exit(DecodeWithinOneOutput(Call)), ::testing::ExitedWithCode(0), "");
  }
}
#endif

TEST(Library, ResultStringsAndVersion) {
  const tovan_result Results[] = {TOVAN_OK,
                                  TOVAN_ERROR_DATA,
                                  TOVAN_ERROR_OUTPUT_TOO_SMALL,
                                  TOVAN_ERROR_ARGUMENT,
                                  TOVAN_ERROR_MEMORY,
                                  TOVAN_ERROR_INPUT_TOO_LARGE,
                                  TOVAN_ERROR_LIMIT,
                                  TOVAN_ERROR_INTERNAL,
                                  TOVAN_ERROR_CANCELLED,
                                  TOVAN_ERROR_CHECKSUM};
  std::vector<std::string> Texts;
  for (tovan_result Result : Results) {
    Texts.push_back(tovan_result_string(Result));
  }
  // Values that are no result, such as a newer library's, are named as such.
  for (int Unknown : {12345, 1, -10, INT32_MIN}) {
    EXPECT_STREQ(tovan_result_string(Unknown), "unknown result");
  }
  for (size_t Index = 0; Index < Texts.size(); Index++) {
    for (size_t Other = 0; Other < Index; Other++) {
      EXPECT_NE(Texts[Index], Texts[Other]);
    }
  }
  EXPECT_STREQ(tovan_version_string(), TOVAN_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(TOVAN_VERSION_MAJOR) + "." + std::to_string(TOVAN_VERSION_MINOR) + "." +
                std::to_string(TOVAN_VERSION_PATCH),
            TOVAN_PROJECT_VERSION);
}

// Many threads compressing and decoding at once, each checking its own
// results; under ThreadSanitizer any shared state would show up as a race.
TEST(Library, ConcurrentCallsAreIndependent) {
  constexpr size_t THREADS = 8;
  constexpr int ROUNDS = 4;
  const Bytes Bad = StandardSection(OversubscribedStream(100));
  std::vector<std::string> Problems(THREADS);
  std::vector<std::thread> Threads;
  for (size_t Thread = 0; Thread < THREADS; Thread++) {
    Threads.emplace_back([&, Thread] {
      for (int Round = 0; Round < ROUNDS && Problems[Thread].empty(); Round++) {
        const Bytes Data = LetterRepeats(
            8000 + Thread * 500, static_cast<uint32_t>(Thread * 10 + static_cast<size_t>(Round)));
        const Form& How = FORMS[(Thread + static_cast<size_t>(Round)) % std::size(FORMS)];
        const Bytes Packed = Pack(How, Data);
        void* Allocated = nullptr;
        size_t Size = 0;
        if (UnpackAlloc(How.Section, Packed, Data.size() + CRC32_HEADER, &Allocated, &Size) !=
                TOVAN_OK ||
            Bytes(static_cast<uint8_t*>(Allocated), static_cast<uint8_t*>(Allocated) + Size) !=
                Data) {
          Problems[Thread] = std::string("wrong output for ") + How.Name;
        }
        tovan_free(Allocated);
        tovan_details Details;
        Bytes Out(100);
        if (tovan_decompress_section(Bad.data(), Bad.size(), Out.data(), Out.size(), &Size,
                                     &Details) != TOVAN_ERROR_DATA ||
            std::strstr(Details.reason, "Extra set") == nullptr) {
          Problems[Thread] = "bad section not refused as such";
        }
      }
    });
  }
  for (std::thread& Worker : Threads) {
    Worker.join();
  }
  for (size_t Thread = 0; Thread < THREADS; Thread++) {
    EXPECT_EQ(Problems[Thread], "") << "thread " << Thread;
  }
}

}  // namespace
