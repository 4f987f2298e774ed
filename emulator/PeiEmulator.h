// An emulated PEI Foundation for the IA-32 TE image (host only, Unicorn).
//
// It meets the module only through the image file and the PPI the image
// installs: the TE image is mapped read-and-execute at the address its linked
// base requires, the CPU runs in flat 32-bit protected mode, the services
// pointer lies in the 4 bytes below the IDT base, and the services table
// lives in emulated memory. InstallPpi and AllocatePages are served by the
// harness (trap addresses caught by a code hook); every other service slot
// leads to a trap that fails the run. Any fault (a write into the image or
// the section, an access outside mapped memory, a CPU exception, an
// unexpected service, a broken calling convention) ends the run with a
// message.
//
//   EmulatedFoundation Foundation(Options);
//   Foundation.Load("build/image/TovanDxeIplPeim.te");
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

namespace PeiEmulator {

constexpr uint32_t STATUS_OUT_OF_RESOURCES = 0x80000009u;
constexpr uint32_t DEFAULT_PAGE_LIMIT = 1u << 18;  // 1 GiB outstanding, as the host stand-in
constexpr uint8_t POISON_BYTE = 0xA5;              // fresh pages, as the host stand-in
// What the out-parameters of Decompress hold before a call; a failure keeps them.
constexpr uint32_t UNTOUCHED_BUFFER = 0x5A5A5A5Au;
constexpr uint32_t UNTOUCHED_SIZE = 0xA5A5A5A5u;
// Written into Memory by a failed allocation, to show that the module ignores it.
constexpr uint32_t FAILED_ALLOCATION_ADDRESS = 0xDEAD0000u;

struct EmulatorOptions {
  uint32_t InstallStatus = 0;     // what InstallPpi returns
  size_t FailAllocationCall = 0;  // 1-based AllocatePages call that fails; 0: none
  uint32_t FailureStatus = STATUS_OUT_OF_RESOURCES;  // status of that call
  uint32_t SuccessStatus = 0;                        // status of the others, e.g. a warning
  uint32_t PageLimit = DEFAULT_PAGE_LIMIT;           // pages outstanding at most
  uint32_t StackBytes = 64 * 1024;
  double TimeoutSeconds = 120;  // per call into the image
  std::string MapPath;          // optional linker map: names code addresses
};

struct AllocationRecord {
  uint32_t MemoryType = 0;
  uint32_t Pages = 0;
  uint32_t Status = 0;
  uint32_t Address = 0;  // 0 when the call failed
};

// What one call of InstallPpi received.
struct InstallRecord {
  uint32_t Services = 0;    // first argument
  uint32_t Descriptor = 0;  // address of the descriptor
  uint32_t Flags = 0;
  uint32_t GuidAddress = 0;
  std::array<uint8_t, 16> Guid = {};
  uint32_t Ppi = 0;
  uint32_t DecompressAddress = 0;  // the PPI's only member
};

// One call into the image.
struct CallResult {
  bool Completed = false;   // returned normally with the convention kept
  std::string Failure;      // why not, otherwise
  uint32_t Status = 0;      // EAX on return
  uint32_t StackBytes = 0;  // deepest stack use, return address included (stack painting)
};

struct EmulatedCall : CallResult {
  uint32_t OutputBuffer = UNTOUCHED_BUFFER;  // the out-parameters after the call
  uint32_t OutputSize = UNTOUCHED_SIZE;
  std::vector<uint8_t> Output;                // the reported bytes, on success
  bool OutputInsideAllocation = false;        // output and 4 bytes behind it lie in one allocation
  std::vector<AllocationRecord> Allocations;  // made during this call
};

class EmulatedFoundation {
 public:
  explicit EmulatedFoundation(const EmulatorOptions& Options = EmulatorOptions());
  ~EmulatedFoundation();
  EmulatedFoundation(const EmulatedFoundation&) = delete;
  EmulatedFoundation& operator=(const EmulatedFoundation&) = delete;

  // Maps the TE image at its linked place; false with Error() otherwise.
  bool Load(const std::string& ImagePath);
  bool Load(const std::vector<uint8_t>& TeBytes);

  // Calls the entry point with a file handle and a services argument that
  // both differ from the real services pointer.
  CallResult RunEntry();
  // Calls Decompress through the PPI the entry installed, on a copy of
  // Section that ends right before an unmapped page and is read-only.
  EmulatedCall CallDecompress(const std::vector<uint8_t>& Section);

  const std::string& Error() const;
  const std::vector<InstallRecord>& Installs() const;
  const std::vector<AllocationRecord>& Allocations() const;  // every call so far
  uint32_t ServicesPointer() const;                          // the value stored below the IDT
  uint32_t ImageStart() const;  // first and one-past-last mapped image address
  uint32_t ImageEnd() const;
  uint32_t EntryAddress() const;
  // Names a code address of the image ("Decompress+0x1c") when a map was given.
  std::string NameOf(uint32_t Address) const;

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
  uint32_t EntryStatus = 0;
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
