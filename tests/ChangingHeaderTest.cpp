// SPDX-License-Identifier: BSD-2-Clause-Patent
// A stream header that changes while the call runs, as memory that another
// agent can write may: the module and the decoder keep to the sizes of their
// one read of it, and every access stays inside the input and the pages
// allocated for those sizes.
//
// The section's headers fill the end of one page, the bitstream the pages
// after it, and inaccessible pages lie on either side. Once the module's
// first allocation shows that it has read and checked the stream header,
// that page is made inaccessible too. An access to it after that rewrites
// the sizes to ones far beyond the input and the output pages, then lets the
// access go on; any access outside the mapped input or the host stand-in's
// pages faults and fails the test.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
#include "decompress/Decompress.h"
#include "encoder/Encoder.h"
#include "host/HostPeiFoundation.h"
#include "testsupport/SectionWriter.h"

namespace {

constexpr size_t PAGE = EFI_PAGE_SIZE;
// What a rewrite puts into the header: a bitstream reaching far past the
// input and an output far past any page allocated for the first sizes.
constexpr uint32_t HOSTILE_COMPRESSED_SIZE = 0xFFFFFFF0u;
constexpr uint32_t HOSTILE_DECODED_SIZE = 64u << 20;

// Text-like bytes that compress into a few pages of bitstream.
std::vector<uint8_t> Contents() {
  std::string Text;
  for (unsigned Line = 0; Text.size() < 60000; Line++) {
    Text += "entry " + std::to_string(Line * 2654435761u % 100000) + ": value " +
            std::to_string(Line % 97) + (Line % 5 == 0 ? " (checked)\n" : "\n");
  }
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

// The stream of Data with its bitstream padded with zero bytes to whole
// pages: the decoder never reads bytes behind the last one that decoding
// needs, and the bitstream then ends right at a page boundary.
std::vector<uint8_t> PageSizedStream(const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> Stream =
      TovanEncoder::CompressStream(Data.data(), Data.size(), TovanEncoder::Level::Fast);
  const size_t Bitstream = Stream.size() - STREAM_HEADER_SIZE;
  Stream.resize(STREAM_HEADER_SIZE + (Bitstream + PAGE - 1) / PAGE * PAGE, 0);
  TestSupport::SetCompressedSize(Stream, static_cast<uint32_t>(Stream.size() - STREAM_HEADER_SIZE));
  return Stream;
}

// Bytes whose first HeaderBytes fill the end of their own page (the header
// page), the rest whole pages behind it, with inaccessible pages around.
class HeaderPageLayout {
 public:
  HeaderPageLayout(const std::vector<uint8_t>& Bytes, size_t HeaderBytes) {
    const size_t Body = Bytes.size() - HeaderBytes;
    BodyPages = Body / PAGE;
    Mapped = (BodyPages + 3) * PAGE;
    void* Region = mmap(nullptr, Mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Region == MAP_FAILED) {
      std::abort();
    }
    Mapping = static_cast<uint8_t*>(Region);
    HeaderPage = Mapping + PAGE;
    if (Body % PAGE != 0 ||
        mprotect(HeaderPage, (BodyPages + 1) * PAGE, PROT_READ | PROT_WRITE) != 0) {
      std::abort();
    }
    Start = HeaderPage + PAGE - HeaderBytes;
    std::memcpy(Start, Bytes.data(), Bytes.size());
  }
  ~HeaderPageLayout() { munmap(Mapping, Mapped); }
  HeaderPageLayout(const HeaderPageLayout&) = delete;
  HeaderPageLayout& operator=(const HeaderPageLayout&) = delete;

  uint8_t* Data() const { return Start; }
  uint8_t* Page() const { return HeaderPage; }

 private:
  size_t BodyPages = 0;
  size_t Mapped = 0;
  uint8_t* Mapping = nullptr;
  uint8_t* HeaderPage = nullptr;
  uint8_t* Start = nullptr;
};

// The fault handler's state, one trap at a time.
struct HeaderTrap {
  uint8_t* Page = nullptr;          // the header page, once made inaccessible
  uint8_t* StreamHeader = nullptr;  // rewritten on the first access after that
  int HeaderAccesses = 0;
  const void* OutOfBounds = nullptr;
  sigjmp_buf Escape;
};
HeaderTrap* ActiveTrap = nullptr;

void OnFault(int, siginfo_t* Info, void*) {
  HeaderTrap* Trap = ActiveTrap;
  auto* Address = static_cast<uint8_t*>(Info->si_addr);
  if (Trap != nullptr && Trap->Page != nullptr && Address >= Trap->Page &&
      Address < Trap->Page + PAGE) {
    Trap->HeaderAccesses++;
    mprotect(Trap->Page, PAGE, PROT_READ | PROT_WRITE);
    for (unsigned Index = 0; Index < 4; Index++) {
      Trap->StreamHeader[COMPRESSED_SIZE_OFFSET + Index] =
          static_cast<uint8_t>(HOSTILE_COMPRESSED_SIZE >> (8 * Index));
      Trap->StreamHeader[DECODED_SIZE_OFFSET + Index] =
          static_cast<uint8_t>(HOSTILE_DECODED_SIZE >> (8 * Index));
    }
    return;  // the access runs again and reads the new sizes
  }
  if (Trap == nullptr) {
    std::signal(SIGSEGV, SIG_DFL);
    return;
  }
  Trap->OutOfBounds = Address;
  siglongjmp(Trap->Escape, 1);
}

// Installs OnFault for the lifetime of the object.
class FaultHandler {
 public:
  explicit FaultHandler(HeaderTrap& Trap) {
    struct sigaction Action = {};
    Action.sa_sigaction = OnFault;
    Action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGSEGV, &Action, &Previous);
    ActiveTrap = &Trap;
  }
  ~FaultHandler() {
    ActiveTrap = nullptr;
    sigaction(SIGSEGV, &Previous, nullptr);
  }
  FaultHandler(const FaultHandler&) = delete;
  FaultHandler& operator=(const FaultHandler&) = delete;

 private:
  struct sigaction Previous = {};
};

void ArmTrap(void* Context) {
  auto* Trap = static_cast<HeaderTrap*>(Context);
  if (Trap->Page == nullptr) {
    Trap->Page = Trap->StreamHeader - reinterpret_cast<uintptr_t>(Trap->StreamHeader) % PAGE;
    mprotect(Trap->Page, PAGE, PROT_NONE);
  }
}

TEST(ChangingHeader, TheServiceKeepsToItsOneReadOfTheStreamHeader) {
  const std::vector<uint8_t> Data = Contents();
  const std::vector<uint8_t> Section = TestSupport::StandardSection(PageSizedStream(Data));
  const size_t Headers = sizeof(EFI_COMPRESSION_SECTION) + STREAM_HEADER_SIZE;
  HeaderPageLayout Input(Section, Headers);

  HostPei::HostPeiFoundation Foundation;
  HeaderTrap Trap;
  Trap.StreamHeader = Input.Data() + sizeof(EFI_COMPRESSION_SECTION);
  Foundation.SetAllocationHook(ArmTrap, &Trap);
  VOID* Buffer = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = EFI_NOT_FOUND;
  {
    FaultHandler Handler(Trap);
    if (sigsetjmp(Trap.Escape, 1) == 0) {
      Status = Decompress(&mDecompressPpi,
                          reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Input.Data()), &Buffer,
                          &Size);
    }
  }
  ASSERT_EQ(Trap.OutOfBounds, nullptr) << "an access outside the input and the pages allocated";
  ASSERT_NE(Trap.Page, nullptr) << "the module allocated nothing";
  EXPECT_EQ(Trap.HeaderAccesses, 0) << "the stream header was read again after the allocation";
  ASSERT_EQ(Status, EFI_SUCCESS);
  ASSERT_EQ(Size, Data.size());
  const auto* Output = static_cast<const uint8_t*>(Buffer);
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Output));
}

TEST(ChangingHeader, TheDecoderReadsOnlyTheSizesItIsGiven) {
  // The header claims sizes far beyond the memory given and lies on an
  // inaccessible page: the decoder must use the sizes passed to it and
  // never touch the header.
  const std::vector<uint8_t> Data = Contents();
  std::vector<uint8_t> Stream = PageSizedStream(Data);
  const STREAM_SIZES Sizes = ReadStreamSizes(Stream.data());
  TestSupport::SetCompressedSize(Stream, HOSTILE_COMPRESSED_SIZE);
  TestSupport::SetDecodedSize(Stream, HOSTILE_DECODED_SIZE);
  HeaderPageLayout Input(Stream, STREAM_HEADER_SIZE);
  // The output flush against an inaccessible page.
  HostPei::HostPeiFoundation Foundation;
  const UINTN OutputPages = (Data.size() + PAGE - 1) / PAGE;
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(Foundation.Services()[0]->AllocatePages(Foundation.Services(), EfiBootServicesData,
                                                    OutputPages, &Address),
            EFI_SUCCESS);
  auto* Output = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Address)) + OutputPages * PAGE -
                 Data.size();
  std::vector<uint8_t> Scratch(sizeof(DECODER_SCRATCH));

  HeaderTrap Trap;
  Trap.StreamHeader = Input.Data();
  Trap.Page = Input.Page();
  mprotect(Trap.Page, PAGE, PROT_NONE);
  EFI_STATUS Status = EFI_NOT_FOUND;
  {
    FaultHandler Handler(Trap);
    if (sigsetjmp(Trap.Escape, 1) == 0) {
      Status = DecompressStream(Input.Data(), Sizes.CompressedSize, Output, Sizes.DecodedSize,
                                Scratch.data());
    }
  }
  ASSERT_EQ(Trap.OutOfBounds, nullptr) << "an access outside the bitstream and the output";
  EXPECT_EQ(Trap.HeaderAccesses, 0) << "the decoder read the stream header";
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Output));
}

}  // namespace
