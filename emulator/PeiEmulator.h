// SPDX-License-Identifier: BSD-2-Clause-Patent
// An emulated PEI Foundation for the module's TE images (host only, Unicorn),
// one for each architecture the module is built for: IA-32, X64, AArch64,
// ARM and RISC-V 64.
// The architecture comes from the TE header's Machine field.
//
// It meets the module only through the image file and the PPI the image
// installs: the TE image is mapped read-and-execute at the address its linked
// base requires, the services pointer lies where the architecture's PEI
// convention puts it (below the IDT base on IA-32 and X64, in TPIDR_EL0 on
// AArch64), and the services table lives in emulated memory. InstallPpi and
// AllocatePages are served by the harness (trap addresses caught by a code
// hook); every other service slot leads to a trap that fails the run. Any
// fault (a write into the image or the section, an access outside mapped
// memory, a CPU exception, an unexpected service, a broken calling
// convention) ends the run with a message. On the 64-bit architectures all
// of the Foundation's own memory lies above 4 GiB, so that a pointer cut to
// 32 bits faults.
//
//   EmulatedFoundation Foundation(Options);
//   Foundation.Load("build/image/X64/TovanDxeIplPeim.te");
//   Foundation.RunEntry();                        // the PEIM installs its PPI
//   EmulatedCall Call = Foundation.CallDecompress(Section);
#ifndef TOVAN_PEI_EMULATOR_H_
#define TOVAN_PEI_EMULATOR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TovanStandIn.h"
#include "TovanStatusWidth.h"

namespace PeiEmulator {

// Statuses handed to the Foundation (the options below) are written in their
// 64-bit form, error bit 63, as the host and the 64-bit images define them;
// the IA-32 Foundation passes them on as 32-bit words (error bit 31).
// Statuses read back are the words the image returned, in its own width.
// StatusInWidth (TovanStatusWidth.h) converts between the two.
constexpr uint64_t ERROR_BIT = StatusErrorBit(64);
constexpr uint64_t STATUS_OUT_OF_RESOURCES = ERROR_BIT | 9;

// Fresh pages, the page limit and failed allocations as in the host stand-in.
using StandIn::DEFAULT_PAGE_LIMIT;
using StandIn::FAILED_ALLOCATION_ADDRESS;
using StandIn::POISON_BYTE;

// The architectures the Foundation emulates.
struct Architecture {
  const char* Name;        // "IA-32", "X64", "AArch64"
  uint16_t Machine;        // in the TE header
  unsigned WordBits;       // of UINTN, pointers and EFI_STATUS
  const char* Convention;  // how the module finds the services and is called
  bool StrictAlignment;    // an unaligned access by the image fails the run
  // Where the Foundation may publish the services pointer, for an
  // architecture that leaves the platform the choice: the default (the
  // build's image looks there) and the '|'-separated choices; empty otherwise.
  const char* ServicesRegister;
  const char* ServicesRegisterChoices;
};

struct EmulatorOptions {
  uint64_t InstallStatus = 0;     // what InstallPpi returns
  size_t FailAllocationCall = 0;  // 1-based AllocatePages call that fails; 0: none
  uint64_t FailureStatus = STATUS_OUT_OF_RESOURCES;  // status of that call
  uint64_t SuccessStatus = 0;                        // status of the others, e.g. a warning
  uint32_t PageLimit = DEFAULT_PAGE_LIMIT;           // pages outstanding at most
  uint32_t StackBytes = 64 * 1024;
  double TimeoutSeconds = 120;  // per call into the image
  std::string MapPath;          // optional linker map: names code addresses
  // Where to publish the services pointer, one of the architecture's
  // ServicesRegisterChoices (RISC-V: "mscratch" or "sscratch"); empty: its
  // default. An architecture without a choice takes only empty.
  std::string ServicesRegister;
  // A section that changes while Decompress runs, as memory that another
  // agent can write: at the call's first AllocatePages (by then the module
  // has read and checked the headers) the Foundation writes RewriteBytes
  // over the section from RewriteOffset on, and from then on it counts the
  // image's reads of those bytes (EmulatedCall::ReadsAfterRewrite). Empty:
  // the section stays as given.
  size_t RewriteOffset = 0;
  std::vector<uint8_t> RewriteBytes;
};

struct AllocationRecord {
  uint32_t MemoryType = 0;
  uint64_t Pages = 0;
  uint64_t Status = 0;   // in the image's width
  uint64_t Address = 0;  // 0 when the call failed
};

// What one call of InstallPpi received.
struct InstallRecord {
  uint64_t Services = 0;    // first argument
  uint64_t Descriptor = 0;  // address of the descriptor
  uint64_t Flags = 0;
  uint64_t GuidAddress = 0;
  std::array<uint8_t, 16> Guid = {};
  uint64_t Ppi = 0;
  uint64_t DecompressAddress = 0;  // the PPI's only member
};

// One call into the image.
struct CallResult {
  bool Completed = false;   // returned normally with the convention kept
  std::string Failure;      // why not, otherwise
  bool TimedOut = false;    // the failure is that TimeoutSeconds ran out
  uint64_t Status = 0;      // the return register, as wide as the image's UINTN
  unsigned StatusBits = 0;  // that width
  uint32_t StackBytes = 0;  // deepest stack use below the caller's frame (stack painting)

  bool IsError() const { return StatusBits != 0 && StatusIsError(Status, StatusBits); }
  // The status in its 64-bit form.
  uint64_t WideStatus() const {
    return StatusBits == 0 ? Status : StatusInWidth(Status, StatusBits, 64);
  }
};

struct EmulatedCall : CallResult {
  bool OutParametersUntouched = true;  // both still hold what they held before the call
  uint64_t OutputBuffer = 0;           // the out-parameters after the call
  uint64_t OutputSize = 0;
  std::vector<uint8_t> Output;                // the reported bytes, on success
  bool OutputInsideAllocation = false;        // output and 4 bytes behind it lie in one allocation
  std::vector<AllocationRecord> Allocations;  // made during this call
  uint64_t ReadsAfterRewrite = 0;             // see EmulatorOptions::RewriteBytes
};

class EmulatedFoundation {
 public:
  explicit EmulatedFoundation(const EmulatorOptions& Options = EmulatorOptions());
  ~EmulatedFoundation();
  EmulatedFoundation(const EmulatedFoundation&) = delete;
  EmulatedFoundation& operator=(const EmulatedFoundation&) = delete;

  // Maps the TE image at its linked place, in the Foundation of the image's
  // architecture; false with Error() otherwise.
  bool Load(const std::string& ImagePath);
  bool Load(const std::vector<uint8_t>& TeBytes);

  // Calls the entry point with a file handle and a services argument that
  // both differ from the real services pointer.
  CallResult RunEntry();
  // Calls Decompress through the PPI the entry installed, on a copy of
  // Section that ends right before an unmapped page and is read-only.
  EmulatedCall CallDecompress(const std::vector<uint8_t>& Section);

  const std::string& Error() const;
  // The loaded image's architecture; null before a successful Load.
  const Architecture* Arch() const;
  const std::vector<InstallRecord>& Installs() const;
  const std::vector<AllocationRecord>& Allocations() const;  // every call so far
  uint64_t ServicesPointer() const;                          // the value the module must find
  uint64_t ImageStart() const;  // first and one-past-last mapped image address
  uint64_t ImageEnd() const;
  uint64_t EntryAddress() const;
  // Names a code address of the image ("Decompress+0x1c") when a map was given.
  std::string NameOf(uint64_t Address) const;

  struct State;

 private:
  std::unique_ptr<State> Self;
};

// Empty when Install is what the module must install: through the services
// pointer, flags 0x80000010, the decompression PPI's GUID, and descriptor,
// GUID, PPI and Decompress all inside the image. A message otherwise.
std::string CheckInstall(const InstallRecord& Install, const EmulatedFoundation& Foundation);

// The whole Foundation's life for one section: load, entry, one Decompress.
struct EmulatedRun {
  bool Completed = false;  // every step ran without a fault
  std::string Failure;
  bool TimedOut = false;               // a call into the image ran out of TimeoutSeconds
  const Architecture* Arch = nullptr;  // of the image, once loaded
  uint64_t EntryStatus = 0;            // in the image's width
  uint32_t EntryStackBytes = 0;
  std::vector<InstallRecord> Installs;
  bool DecompressCalled = false;  // false when the entry failed to install the PPI
  EmulatedCall Decompress;
};

EmulatedRun RunDecompress(const std::string& ImagePath, const std::vector<uint8_t>& Section,
                          const EmulatorOptions& Options = EmulatorOptions());

// The GUID under which the PPI must be installed, as its 16 bytes in memory.
constexpr std::array<uint8_t, 16> DECOMPRESS_PPI_GUID_BYTES = {
    0xe7, 0xe4, 0x36, 0x1a, 0xb6, 0xfa, 0x6a, 0x47, 0x8e, 0x75, 0x69, 0x5a, 0x05, 0x76, 0xfd, 0xd7};
constexpr uint32_t DECOMPRESS_PPI_DESCRIPTOR_FLAGS = 0x80000010u;

}  // namespace PeiEmulator

#endif  // TOVAN_PEI_EMULATOR_H_
