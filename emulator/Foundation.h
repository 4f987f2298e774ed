// SPDX-License-Identifier: BSD-2-Clause-Patent
// The state of one emulated Foundation, shared by the files that do its
// jobs: MachineSetUp.cpp (the CPU, the Foundation's memory and hooks),
// ImageMapping.cpp (the TE image in place), Services.cpp (the services and
// the memory they hand out), CallHarness.cpp (calls into the image). The
// architecture's own part (Architecture.h) is chosen from the image.
#ifndef TOVAN_EMULATOR_FOUNDATION_H_
#define TOVAN_EMULATOR_FOUNDATION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/Architecture.h"
#include "teformat/LinkerMap.h"
#include "emulator/Machine.h"
#include "emulator/MemoryLayout.h"
#include "emulator/PeiEmulator.h"
#include "teformat/TeImage.h"

namespace PeiEmulator {

struct EmulatedFoundation::State {
  EmulatorOptions Options;
  const ArchitecturePart* Part = nullptr;  // set by Load
  Machine Cpu;
  std::string Error;
  bool Loaded = false;
  TeFormat::LinkerMap Map;
  bool HaveMap = false;
  uint64_t ImageStart = 0;
  uint64_t ImageEnd = 0;
  uint64_t Entry = 0;
  uint64_t StackTop = 0;
  std::vector<InstallRecord> Installs;
  std::vector<AllocationRecord> Allocations;
  struct Run {
    uint64_t Start;
    uint64_t Length;
  };
  std::vector<Run> AllocatedRuns;
  uint64_t PagesOutstanding = 0;
  uint64_t NextArena = 0;
  uint64_t InputStart = 0;
  uint64_t InputMapped = 0;
  bool Rewritten = false;  // the rewrite of the section was made in this call
  uint64_t ReadsAfterRewrite = 0;

  const MemoryLayout& Layout() const { return Part->Layout(); }
  unsigned WordBytes() const { return Part->WordBytes(); }
  std::string NameOf(uint64_t Address) const;

  // MachineSetUp.cpp: the engine for Part, the shared regions, the
  // services table, the traps and the fault hooks.
  bool SetUpMachine();
  // The register SetUp publishes the services pointer in: Options' choice,
  // checked against the architecture's, or its default.
  bool ChooseServicesRegister(std::string& Register);
  // ImageMapping.cpp: the image at its linked place, read and execute only.
  bool MapImage(const TeFormat::TeImage& Image);
  // Services.cpp.
  void OnTrap(uint64_t Address);
  uint64_t InstallPpi(uint64_t Services, uint64_t Descriptor);
  uint64_t AllocatePages(uint64_t Services, uint32_t MemoryType, uint64_t Pages, uint64_t Memory);
  bool PlaceInput(const std::vector<uint8_t>& Section);
  bool InsideAllocation(uint64_t Address, uint64_t Length) const;
  // Writes the section rewrite of the options, once per call.
  void RewriteSection();
  // CallHarness.cpp.
  CallResult Call(uint64_t Function, const std::vector<uint64_t>& Arguments);
};

}  // namespace PeiEmulator

#endif  // TOVAN_EMULATOR_FOUNDATION_H_
