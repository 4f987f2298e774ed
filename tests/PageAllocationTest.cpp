// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's page allocation through the PEI services, and the host
// stand-in's page limit and guard pages.
#include <gtest/gtest.h>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PageAllocation.h"
#include "host/HostPeiFoundation.h"

namespace {

using HostPei::HostPeiFoundation;

// Checks AllocateDataPages against a host foundation that records calls, injects statuses and
// limits pages. Each test constructs its foundation first, since the function takes only a page
// count and has to find the services itself.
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
  // One byte past 3 * 4096 = 12288 must fall outside, so the recorded run is no longer than
  // requested.
  EXPECT_FALSE(Foundation.InsideAllocation(Pages, 3 * EFI_PAGE_SIZE + 1));
}

TEST(AllocateDataPages, WarningIsSuccessErrorIsNull) {
  struct Case {
    EFI_STATUS Status;
    bool Succeeds;
  };
  // Error statuses have the top bit set; 1 and 4 do not, so they are warnings and the pages still
  // count.
  for (const Case& Row :
       {Case{static_cast<EFI_STATUS>(1), true}, Case{static_cast<EFI_STATUS>(4), true},
        Case{EFI_OUT_OF_RESOURCES, false}, Case{EFI_NOT_FOUND, false}}) {
    // A fresh foundation per row restarts the call count, so call 1 and Allocations()[0] belong to
    // this row.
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
  // The limit is cumulative: 3 pages fit, 2 more would make 5 and are refused without being
  // counted, then 1 makes exactly 4. Refused requests still count as calls, hence 4 calls.
  EXPECT_NE(AllocateDataPages(3), nullptr);
  EXPECT_EQ(AllocateDataPages(2), nullptr);
  EXPECT_NE(AllocateDataPages(1), nullptr);
  EXPECT_EQ(Foundation.PagesAllocated(), 4u);
  EXPECT_EQ(Foundation.AllocationCalls(), 4u);
}

TEST(HostPeiFoundationDeathTest, GuardPagesFenceEveryRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HostPeiFoundation Foundation;
  // Volatile keeps the compiler from dropping the stores and the otherwise unused read below.
  auto* Pages = static_cast<volatile uint8_t*>(AllocateDataPages(1));
  ASSERT_NE(Pages, nullptr);
  // The first and last byte must be writable, so the deaths below come from the very next byte on
  // either side.
  Pages[0] = 1;
  Pages[EFI_PAGE_SIZE - 1] = 1;
  EXPECT_DEATH(Pages[EFI_PAGE_SIZE] = 1, "");
  EXPECT_DEATH((void)Pages[-1], "");
}

}  // namespace
