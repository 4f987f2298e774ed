// SPDX-License-Identifier: BSD-2-Clause-Patent
// The public face of the emulated Foundation: loading an image into the
// Foundation of its architecture, the entry and Decompress calls, the check
// of what InstallPpi received, and one whole run for a section.
#include "emulator/PeiEmulator.h"

#include <algorithm>

#include "emulator/Foundation.h"
#include "hostutil/Files.h"
#include "hostutil/Text.h"

namespace PeiEmulator {
namespace {

using TovanUtil::Hex;

// Arguments of the entry point that are not the services pointer.
constexpr uint64_t FAKE_FILE_HANDLE = 0x0F11E000u;
// What the out-parameters of Decompress hold before a call; a failure keeps them.
constexpr uint64_t UNTOUCHED_BUFFER = 0x5A5A5A5A5A5A5A5Aull;
constexpr uint64_t UNTOUCHED_SIZE = 0xA5A5A5A5A5A5A5A5ull;
// The widest read an image makes, so that one that starts before the
// rewritten bytes and reaches into them is counted too.
constexpr uint64_t WIDEST_READ = 16;

// Counts the image's reads of the rewritten bytes once the rewrite is made.
void CountRewrittenReads(uc_engine*, uc_mem_type, uint64_t Address, int Size, int64_t, void* User) {
  auto* Self = static_cast<EmulatedFoundation::State*>(User);
  const uint64_t First = Self->InputStart + Self->Options.RewriteOffset;
  const uint64_t End = First + Self->Options.RewriteBytes.size();
  // Tests whether two half-open ranges overlap. With rewritten bytes at 0x100 to 0x103, an 8-byte
  // read at 0xFC ends at 0x104 and counts, while a 4-byte read at 0xFC ends at 0x100 and does not.
  if (Self->Rewritten && Address < End && Address + static_cast<uint64_t>(Size) > First) {
    Self->ReadsAfterRewrite++;
  }
}

}  // namespace

// Puts the first arguments in registers and the rest on the stack, lowest address first. The stack
// pointer is returned in the frame, not set here, and the return address is left to the caller as
// well.
CallFrame PlaceRegisterArguments(Machine& Cpu, const std::vector<uint64_t>& Arguments,
                                 uint64_t StackTop, const RegisterArguments& Convention) {
  // The comparison keeps the unsigned subtraction from wrapping when all arguments fit in
  // registers.
  const uint64_t StackArguments =
      Arguments.size() > Convention.RegisterCount ? Arguments.size() - Convention.RegisterCount : 0;
  CallFrame Frame;
  // Rounds down, so that alignment adds room and takes none away. With no argument room, 4-byte
  // words, 8-byte alignment and one stack argument, StackTop - 4 becomes StackTop - 8.
  Frame.StackPointer =
      (StackTop - Convention.ArgumentRoom - Convention.WordBytes * StackArguments) /
      Convention.StackAlignment * Convention.StackAlignment;
  // Call measures stack use downwards from this edge, so the arguments at and above it are not
  // charged to the image.
  Frame.CallerEdge = Frame.StackPointer;
  for (size_t Index = 0; Index < Arguments.size(); Index++) {
    if (Index < Convention.RegisterCount) {
      // Relies on Unicorn numbering the argument registers consecutively from FirstRegister.
      Cpu.SetReg(Convention.FirstRegister + static_cast<int>(Index), Arguments[Index]);
    } else {
      Cpu.WriteWord(Frame.StackPointer + Convention.WordBytes * (Index - Convention.RegisterCount),
                    Convention.WordBytes, Arguments[Index]);
    }
  }
  return Frame;
}

// Gives null for a machine type that no part handles, which Load turns into an error.
const ArchitecturePart* ArchitecturePartFor(uint16_t Machine) {
  const ArchitecturePart* const Parts[] = {&Ia32Part(), &X64Part(), &AArch64Part(), &ArmPart(),
                                           &RiscV64Part()};
  static_assert(sizeof(Parts) / sizeof(Parts[0]) == TovanArchitectures::ARCHITECTURE_COUNT,
                "one emulator part per row of the architecture table");
  for (const ArchitecturePart* Part : Parts) {
    if (Part->Info().Machine == Machine) {
      return Part;
    }
  }
  return nullptr;
}

// A map that cannot be read does not stop construction: HaveMap stays false and NameOf gives bare
// addresses.
EmulatedFoundation::EmulatedFoundation(const EmulatorOptions& Options) : Self(new State) {
  Self->Options = Options;
  if (!Options.MapPath.empty()) {
    Self->HaveMap = TeFormat::ReadLinkerMap(Options.MapPath, Self->Map, Self->Error);
  }
}

// Defined here because destroying State needs its full definition, which Foundation.h supplies.
EmulatedFoundation::~EmulatedFoundation() = default;

bool EmulatedFoundation::Load(const std::string& ImagePath) {
  std::vector<uint8_t> Bytes;
  if (!TovanUtil::ReadWholeFile(ImagePath, TovanUtil::IMAGE_READ_LIMIT, Bytes, Self->Error)) {
    return false;
  }
  return Load(Bytes);
}

// Refuses once an engine is open, since nothing here resets the mapped regions or the recorded
// installs and allocations.
bool EmulatedFoundation::Load(const std::vector<uint8_t>& TeBytes) {
  if (Self->Cpu.IsOpen()) {
    Self->Error = "an image is already loaded";
    return false;
  }
  Self->Error.clear();
  TeFormat::TeImage Image;
  if (!TeFormat::ParseTeImage(TeBytes, Image, Self->Error)) {
    return false;
  }
  // Must be set before SetUpMachine, because Layout and WordBytes read through Part without a null
  // check.
  Self->Part = ArchitecturePartFor(Image.Header.Machine);
  if (Self->Part == nullptr) {
    Self->Error = "no emulated Foundation for machine " + Hex(Image.Header.Machine);
    return false;
  }
  // The order matters: SetUpMachine opens the engine that MapImage maps into. If either fails,
  // Loaded stays false and RunEntry refuses to run.
  Self->Loaded = Self->SetUpMachine() && Self->MapImage(Image);
  return Self->Loaded;
}

CallResult EmulatedFoundation::RunEntry() {
  if (!Self->Loaded) {
    CallResult Result;
    Result.Failure = "no image loaded";
    return Result;
  }
  // The entry is handed the decoy pointer, not the real one, which Part's SetUp publishes. An
  // image that calls a service through its argument therefore lands in a decoy trap.
  return Self->Call(Self->Entry, {FAKE_FILE_HANDLE, Self->Layout().DecoyPointer()});
}

// Needs an earlier RunEntry in which the image installed a PPI; the latest install is the one
// called. An error status returned by Decompress still counts as a completed call, and its output
// is then not read.
EmulatedCall EmulatedFoundation::CallDecompress(const std::vector<uint8_t>& Section) {
  EmulatedCall Result;
  if (Self->Installs.empty()) {
    Result.Failure = "no PPI has been installed";
    return Result;
  }
  if (!Self->PlaceInput(Section)) {
    Result.Failure = Self->Error;
    return Result;
  }
  const MemoryLayout& At = Self->Layout();
  const unsigned Word = Self->WordBytes();
  // The patterns cut to the width of VOID* and UINTN.
  const uint64_t WordMask = Word == 8 ? ~0ull : 0xFFFFFFFFull;
  const InstallRecord& Ppi = Self->Installs.back();
  Self->Cpu.WriteWord(At.OutBufferSlot(), Word, UNTOUCHED_BUFFER);
  Self->Cpu.WriteWord(At.OutSizeSlot(), Word, UNTOUCHED_SIZE);
  // Allocations grows over the life of the Foundation, so this mark separates the records of this
  // call from earlier ones.
  const size_t AllocationsBefore = Self->Allocations.size();
  Self->Rewritten = false;
  Self->ReadsAfterRewrite = 0;
  uc_hook RewriteWatch = 0;
  const bool Watching = !Self->Options.RewriteBytes.empty();
  if (Watching) {
    if (Self->Options.RewriteOffset + Self->Options.RewriteBytes.size() > Section.size()) {
      Result.Failure = "the section rewrite lies outside the section";
      return Result;
    }
    const uint64_t First = Self->InputStart + Self->Options.RewriteOffset;
    // The hook's range is matched against the address where a read starts, so watching begins up
    // to 16 bytes early but not before the section. A rewrite at offset 4 is watched from
    // InputStart, one at offset 100 from offset 84.
    const uint64_t WatchFrom = First - std::min<uint64_t>(First - Self->InputStart, WIDEST_READ);
    uc_hook_add(Self->Cpu.Uc(), &RewriteWatch, UC_HOOK_MEM_READ,
                reinterpret_cast<void*>(CountRewrittenReads), Self.get(), WatchFrom,
                First + Self->Options.RewriteBytes.size() - 1);
  }
  // Fills just the CallResult part of Result; the fields that belong to Decompress are set below.
  static_cast<CallResult&>(Result) = Self->Call(
      Ppi.DecompressAddress, {Ppi.Ppi, Self->InputStart, At.OutBufferSlot(), At.OutSizeSlot()});
  if (Watching) {
    // Left in place, this hook would run beside the one added by the next call and count its reads
    // twice.
    uc_hook_del(Self->Cpu.Uc(), RewriteWatch);
    Result.ReadsAfterRewrite = Self->ReadsAfterRewrite;
  }
  Result.Allocations.assign(
      Self->Allocations.begin() + static_cast<std::ptrdiff_t>(AllocationsBefore),
      Self->Allocations.end());
  Self->Cpu.ReadWord(At.OutBufferSlot(), Word, Result.OutputBuffer);
  Self->Cpu.ReadWord(At.OutSizeSlot(), Word, Result.OutputSize);
  // ReadWord clears the bits above the word, so the patterns are masked before comparing: on a
  // 32-bit image an untouched buffer slot reads 0x5A5A5A5A. Both slots must be unchanged.
  Result.OutParametersUntouched = Result.OutputBuffer == (UNTOUCHED_BUFFER & WordMask) &&
                                  Result.OutputSize == (UNTOUCHED_SIZE & WordMask);
  if (Result.Completed && !Result.IsError()) {
    // The convention promises room for at least 4 bytes behind the output.
    Result.OutputInsideAllocation =
        Result.OutputSize <= UINT32_MAX &&
        Self->InsideAllocation(Result.OutputBuffer, Result.OutputSize + 4);
    // A success status does not save a call whose output lies elsewhere: it is turned into a
    // failure, and no output is copied.
    if (!Result.OutputInsideAllocation) {
      Result.Completed = false;
      Result.Failure = "the output " + Hex(Result.OutputBuffer) + " (+" +
                       std::to_string(Result.OutputSize) +
                       " bytes) does not lie inside an allocation";
    } else {
      Result.Output.resize(static_cast<size_t>(Result.OutputSize));
      Self->Cpu.Read(Result.OutputBuffer, Result.Output.data(), Result.Output.size());
    }
  }
  return Result;
}

const std::string& EmulatedFoundation::Error() const { return Self->Error; }
// Null until a load has fully succeeded, even if the part is already chosen.
const Architecture* EmulatedFoundation::Arch() const {
  return Self->Loaded ? &Self->Part->Info() : nullptr;
}
const std::vector<InstallRecord>& EmulatedFoundation::Installs() const { return Self->Installs; }
const std::vector<AllocationRecord>& EmulatedFoundation::Allocations() const {
  return Self->Allocations;
}
// Layout reads through Part, so 0 stands in until a part is chosen.
uint64_t EmulatedFoundation::ServicesPointer() const {
  return Self->Part == nullptr ? 0 : Self->Layout().ServicesPointer();
}
uint64_t EmulatedFoundation::ImageStart() const { return Self->ImageStart; }
uint64_t EmulatedFoundation::ImageEnd() const { return Self->ImageEnd; }
uint64_t EmulatedFoundation::EntryAddress() const { return Self->Entry; }
std::string EmulatedFoundation::NameOf(uint64_t Address) const { return Self->NameOf(Address); }

// Returns the first breach found, or an empty string when the install is acceptable.
std::string CheckInstall(const InstallRecord& Install, const EmulatedFoundation& Foundation) {
  const auto InImage = [&Foundation](uint64_t Address, uint64_t Length) {
    // The last test catches a sum that wraps: 0xFFFFFFFFFFFFFFF8 + 16 gives 8, which would pass
    // the upper bound.
    return Address >= Foundation.ImageStart() && Address + Length <= Foundation.ImageEnd() &&
           Address + Length >= Address;
  };
  const uint64_t Word = Foundation.Arch() == nullptr ? 4 : Foundation.Arch()->WordBits / 8;
  if (Install.Services != Foundation.ServicesPointer()) {
    return "called with " + Hex(Install.Services) + ", not the services pointer";
  }
  if (Install.Flags != DECOMPRESS_PPI_DESCRIPTOR_FLAGS) {
    return "descriptor flags " + Hex(Install.Flags) + ", not " +
           Hex(DECOMPRESS_PPI_DESCRIPTOR_FLAGS);
  }
  if (Install.Guid != DECOMPRESS_PPI_GUID_BYTES) {
    return "the descriptor's GUID is not EFI_PEI_DECOMPRESS_PPI_GUID";
  }
  // The descriptor is three words long: the flags, the GUID's address and the PPI's address, 12
  // bytes on a 32-bit image and 24 on a 64-bit one.
  if (!InImage(Install.Descriptor, 3 * Word) || !InImage(Install.GuidAddress, 16) ||
      !InImage(Install.Ppi, Word)) {
    return "the descriptor, its GUID or the PPI does not lie in the image";
  }
  if (!InImage(Install.DecompressAddress, 1)) {
    return "the PPI's Decompress member " + Hex(Install.DecompressAddress) +
           " does not point into the image";
  }
  return "";
}

// Goes through load, entry, install check and Decompress, and stops at the first stage that fails,
// which the start of the message names once the image is loaded. Completed means that the stages
// ran as required, not that Decompress returned success.
EmulatedRun RunDecompress(const std::string& ImagePath, const std::vector<uint8_t>& Section,
                          const EmulatorOptions& Options) {
  EmulatedRun Run;
  EmulatedFoundation Foundation(Options);
  if (!Foundation.Load(ImagePath)) {
    Run.Failure = Foundation.Error();
    return Run;
  }
  Run.Arch = Foundation.Arch();
  const CallResult Entry = Foundation.RunEntry();
  Run.TimedOut = Entry.TimedOut;
  Run.EntryStatus = Entry.Status;
  Run.EntryStackBytes = Entry.StackBytes;
  // A copy, because the Foundation and its records end with this function. It is taken before the
  // entry's result is judged, so a failed run still reports its installs.
  Run.Installs = Foundation.Installs();
  if (!Entry.Completed) {
    Run.Failure = "entry point: " + Entry.Failure;
    return Run;
  }
  // Exactly one install is required, which also makes the front() below valid.
  if (Run.Installs.size() != 1) {
    Run.Failure =
        "the entry point called InstallPpi " + std::to_string(Run.Installs.size()) + " times";
    return Run;
  }
  // The option holds a 64-bit status, so it is brought to the image's width before it is compared
  // with what the entry returned.
  const uint64_t Installed = StatusInWidth(Options.InstallStatus, 64, Run.Arch->WordBits);
  if (Entry.Status != Installed) {
    Run.Failure =
        "the entry point returned " + Hex(Entry.Status) + ", InstallPpi " + Hex(Installed);
    return Run;
  }
  const std::string Refusal = CheckInstall(Run.Installs.front(), Foundation);
  if (!Refusal.empty()) {
    Run.Failure = "InstallPpi: " + Refusal;
    return Run;
  }
  // Comes after CheckInstall, so the descriptor is checked even when the options make InstallPpi
  // return an error. The status is known here to equal the one InstallPpi gave.
  if (Entry.IsError()) {
    Run.Completed = true;  // the PPI was refused; there is nothing to call
    return Run;
  }
  Run.DecompressCalled = true;
  Run.Decompress = Foundation.CallDecompress(Section);
  // Nothing is lost by overwriting the entry's value: an entry that timed out is not completed and
  // has already returned above.
  Run.TimedOut = Run.Decompress.TimedOut;
  if (!Run.Decompress.Completed) {
    Run.Failure = "Decompress: " + Run.Decompress.Failure;
    return Run;
  }
  Run.Completed = true;
  return Run;
}

}  // namespace PeiEmulator
