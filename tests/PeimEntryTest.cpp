// SPDX-License-Identifier: BSD-2-Clause-Patent
// The entry point: the one constant descriptor it installs, the status it
// returns, and the services it finds below the IDT.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/PlatformWrapper/TovanDxeIplPeim/PeimEntry.h"
#include "Platform/PlatformWrapper/TovanDxeIplPeim/SectionService.h"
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

}  // namespace
