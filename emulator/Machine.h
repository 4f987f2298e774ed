// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated CPU and its memory: a Unicorn engine with the few operations
// the Foundation needs, and the first fault of a call, which stops the run.
#ifndef TOVAN_EMULATOR_MACHINE_H_
#define TOVAN_EMULATOR_MACHINE_H_

#include <unicorn/unicorn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace PeiEmulator {

constexpr uint64_t PAGE = 4096;

constexpr uint64_t RoundUpToPage(uint64_t Bytes) { return (Bytes + PAGE - 1) / PAGE * PAGE; }

class Machine {
 public:
  Machine() = default;
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Model: Unicorn's CPU model, or -1 for its default.
  bool Open(uc_arch Arch, uc_mode Mode, int Model, std::string& Error);
  bool IsOpen() const { return Engine != nullptr; }
  uc_engine* Uc() const { return Engine; }

  // Maps fresh zeroed memory; false with a message naming What otherwise.
  bool Map(uint64_t Address, uint64_t Length, uint32_t Protection, const char* What,
           std::string& Error);
  void Unmap(uint64_t Address, uint64_t Length);

  bool Read(uint64_t Address, void* Bytes, size_t Length) const;
  bool Write(uint64_t Address, const void* Bytes, size_t Length);
  // Little-endian words of 4 or 8 bytes.
  bool ReadWord(uint64_t Address, unsigned Bytes, uint64_t& Value) const;
  bool WriteWord(uint64_t Address, unsigned Bytes, uint64_t Value);

  // Registers of up to 64 bits, and 128-bit vector registers.
  uint64_t Reg(int Register) const;
  void SetReg(int Register, uint64_t Value);
  std::array<uint8_t, 16> Vector(int Register) const;
  void SetVector(int Register, const std::array<uint8_t, 16>& Value);

  // Records the first fault of a run and stops the emulation.
  void Fail(const std::string& Message);
  const std::string& Fault() const { return FirstFault; }
  void ClearFault() { FirstFault.clear(); }

 private:
  uc_engine* Engine = nullptr;
  std::string FirstFault;
};

}  // namespace PeiEmulator

#endif  // TOVAN_EMULATOR_MACHINE_H_
