#include <gtest/gtest.h>

#include <cstring>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/DecompressPeim.h"
#include "host/HostPeiFoundation.h"

namespace {

using HostPei::HostPeiFoundation;

constexpr uint8_t DECOMPRESS_GUID_BYTES[16] = {0xe7, 0xe4, 0x36, 0x1a, 0xb6, 0xfa, 0x6a, 0x47,
                                               0x8e, 0x75, 0x69, 0x5a, 0x05, 0x76, 0xfd, 0xd7};

TEST(PeimEntry, InstallsTheSingleConstantDescriptor) {
  HostPeiFoundation Foundation;
  ASSERT_EQ(DecompressPeimEntry(nullptr, Foundation.Services()), EFI_SUCCESS);
  ASSERT_EQ(Foundation.Installs().size(), 1u);
  const EFI_PEI_PPI_DESCRIPTOR* Descriptor = Foundation.Installs()[0].Descriptor;
  EXPECT_EQ(Descriptor, &mDecompressPpiDescriptor);
  EXPECT_EQ(Descriptor->Flags, 0x80000010u);
  EXPECT_EQ(std::memcmp(Descriptor->Guid, DECOMPRESS_GUID_BYTES, 16), 0);
  const auto* Ppi = static_cast<const EFI_PEI_DECOMPRESS_PPI*>(Descriptor->Ppi);
  EXPECT_EQ(Ppi->Decompress, &Decompress);
  // The services pointer is passed to the service itself.
  EXPECT_EQ(Foundation.Installs()[0].Services, Foundation.Services());
  // Nothing else happens at entry.
  EXPECT_EQ(Foundation.AllocationCalls(), 0u);
}

TEST(PeimEntry, ReturnsInstallStatusUnchanged) {
  for (EFI_STATUS Status : {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER,
                            static_cast<EFI_STATUS>(3) /* a warning */}) {
    HostPeiFoundation Foundation;
    Foundation.SetInstallStatus(Status);
    EXPECT_EQ(DecompressPeimEntry(nullptr, Foundation.Services()), Status);
    EXPECT_EQ(Foundation.Installs().size(), 1u);  // no retry
  }
}

TEST(PeimEntry, UsesServicesBelowTheIdtNotItsArgument) {
  HostPeiFoundation Decoy;       // what the entry is told
  HostPeiFoundation Foundation;  // what lies below this thread's IDT
  ASSERT_EQ(DecompressPeimEntry(reinterpret_cast<EFI_PEI_FILE_HANDLE>(0x1234), Decoy.Services()),
            EFI_SUCCESS);
  EXPECT_TRUE(Decoy.Installs().empty());
  ASSERT_EQ(Foundation.Installs().size(), 1u);

  // And when the slot below the IDT is pointed elsewhere, that is what is used.
  HostPeiFoundation Other;  // now current: its own slot leads to itself
  Other.SetServicesBelowIdt(Foundation.Services());
  ASSERT_EQ(DecompressPeimEntry(nullptr, Other.Services()), EFI_SUCCESS);
  EXPECT_TRUE(Other.Installs().empty());
  EXPECT_EQ(Foundation.Installs().size(), 2u);
}

TEST(AllocateDataPages, ZeroPagesCallsNothing) {
  HostPeiFoundation Foundation;
  EXPECT_EQ(AllocateDataPages(0), nullptr);
  EXPECT_EQ(Foundation.AllocationCalls(), 0u);
}

TEST(AllocateDataPages, AsksForBootServicesDataAndReturnsAlignedPages) {
  HostPeiFoundation Foundation;
  auto* Pages = static_cast<uint8_t*>(AllocateDataPages(3));
  ASSERT_NE(Pages, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Pages) % EFI_PAGE_SIZE, 0u);
  ASSERT_EQ(Foundation.AllocationCalls(), 1u);
  EXPECT_EQ(Foundation.Allocations()[0].MemoryType, EfiBootServicesData);
  EXPECT_EQ(Foundation.Allocations()[0].Pages, 3u);
  EXPECT_TRUE(Foundation.InsideAllocation(Pages, 3 * EFI_PAGE_SIZE));
  EXPECT_FALSE(Foundation.InsideAllocation(Pages, 3 * EFI_PAGE_SIZE + 1));
}

TEST(AllocateDataPages, WarningIsSuccessErrorIsNull) {
  struct Case {
    EFI_STATUS Status;
    bool Succeeds;
  };
  for (const Case& Row :
       {Case{static_cast<EFI_STATUS>(1), true}, Case{static_cast<EFI_STATUS>(4), true},
        Case{EFI_OUT_OF_RESOURCES, false}, Case{EFI_NOT_FOUND, false}}) {
    HostPeiFoundation Foundation;
    if (Row.Succeeds) {
      Foundation.SetSuccessStatus(Row.Status);
    } else {
      // The failing call also writes an address into Memory: it must be ignored.
      Foundation.FailAllocationCall(1);
      Foundation.SetFailureStatus(Row.Status);
    }
    void* Pages = AllocateDataPages(1);
    EXPECT_EQ(Pages != nullptr, Row.Succeeds) << std::hex << Row.Status;
    if (Pages != nullptr) {
      EXPECT_EQ(Pages, Foundation.Allocations()[0].Address);
    }
  }
}

TEST(HostPeiFoundation, RefusesRequestsAboveItsLimit) {
  HostPeiFoundation Foundation;
  EXPECT_EQ(AllocateDataPages((1u << 20) + 1), nullptr);
  Foundation.SetPageLimit(4);
  EXPECT_NE(AllocateDataPages(3), nullptr);
  EXPECT_EQ(AllocateDataPages(2), nullptr);
  EXPECT_NE(AllocateDataPages(1), nullptr);
  EXPECT_EQ(Foundation.PagesAllocated(), 4u);
  EXPECT_EQ(Foundation.AllocationCalls(), 4u);
}

TEST(HostPeiFoundationDeathTest, GuardPagesFenceEveryRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HostPeiFoundation Foundation;
  auto* Pages = static_cast<volatile uint8_t*>(AllocateDataPages(1));
  ASSERT_NE(Pages, nullptr);
  Pages[0] = 1;
  Pages[EFI_PAGE_SIZE - 1] = 1;
  EXPECT_DEATH(Pages[EFI_PAGE_SIZE] = 1, "");
  EXPECT_DEATH((void)Pages[-1], "");
}

}  // namespace
