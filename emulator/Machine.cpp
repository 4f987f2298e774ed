// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "emulator/Machine.h"

#include "hostutil/Text.h"

namespace PeiEmulator {

// Wraps one Unicorn engine: Open creates it, Map gives it memory, and the destructor closes it.
// The memory and register operations need an engine that Open has created. Unicorn's errors come
// back as false, with a message where the method takes an Error string, while Unmap and the
// register calls drop them. Hooks report a breach through Fail, whose first message stays until
// ClearFault.
Machine::~Machine() {
  if (Engine != nullptr) {
    uc_close(Engine);
  }
}

bool Machine::Open(uc_arch Arch, uc_mode Mode, int Model, std::string& Error) {
  const uc_err Opened = uc_open(Arch, Mode, &Engine);
  if (Opened != UC_ERR_OK) {
    // Null marks the machine as not open, both for IsOpen and for the destructor, which must not
    // close a handle that was not made.
    Engine = nullptr;
    Error = std::string("cannot start the emulator: ") + uc_strerror(Opened);
    return false;
  }
  // The model must be chosen before anything else touches the CPU.
  const uc_err Modelled = Model < 0 ? UC_ERR_OK : uc_ctl_set_cpu_model(Engine, Model);
  if (Modelled != UC_ERR_OK) {
    Error = std::string("cannot choose the emulated CPU: ") + uc_strerror(Modelled);
    return false;
  }
  return true;
}

bool Machine::Map(uint64_t Address, uint64_t Length, uint32_t Protection, const char* What,
                  std::string& Error) {
  const uc_err Status = uc_mem_map(Engine, Address, static_cast<size_t>(Length), Protection);
  if (Status != UC_ERR_OK) {
    Error = std::string("cannot map ") + What + " at " + TovanUtil::Hex(Address) + " (" +
            TovanUtil::Hex(Length) + " bytes): " + uc_strerror(Status);
    return false;
  }
  return true;
}

void Machine::Unmap(uint64_t Address, uint64_t Length) {
  uc_mem_unmap(Engine, Address, static_cast<size_t>(Length));
}

bool Machine::Read(uint64_t Address, void* Bytes, size_t Length) const {
  return uc_mem_read(Engine, Address, Bytes, Length) == UC_ERR_OK;
}

bool Machine::Write(uint64_t Address, const void* Bytes, size_t Length) {
  return uc_mem_write(Engine, Address, Bytes, Length) == UC_ERR_OK;
}

bool Machine::ReadWord(uint64_t Address, unsigned Bytes, uint64_t& Value) const {
  uint8_t Raw[8] = {};
  if (Bytes > sizeof(Raw) || !Read(Address, Raw, Bytes)) {
    return false;
  }
  Value = 0;
  // Goes from the highest byte down: 78 56 34 12 in memory gives 0x12345678. Value is left as it
  // was when the read fails.
  for (unsigned Index = Bytes; Index-- > 0;) {
    Value = Value << 8 | Raw[Index];
  }
  return true;
}

bool Machine::WriteWord(uint64_t Address, unsigned Bytes, uint64_t Value) {
  uint8_t Raw[8] = {};
  for (unsigned Index = 0; Index < Bytes && Index < sizeof(Raw); Index++) {
    Raw[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
  // A width above 8 writes nothing and gives false.
  return Bytes <= sizeof(Raw) && Write(Address, Raw, Bytes);
}

uint64_t Machine::Reg(int Register) const {
  // Unicorn writes as many bytes as the register has: the rest stays zero.
  uint64_t Value = 0;
  uc_reg_read(Engine, Register, &Value);
  return Value;
}

void Machine::SetReg(int Register, uint64_t Value) { uc_reg_write(Engine, Register, &Value); }

std::array<uint8_t, 16> Machine::Vector(int Register) const {
  std::array<uint8_t, 16> Value = {};
  uc_reg_read(Engine, Register, Value.data());
  return Value;
}

void Machine::SetVector(int Register, const std::array<uint8_t, 16>& Value) {
  uc_reg_write(Engine, Register, Value.data());
}

void Machine::Fail(const std::string& Message) {
  // A later fault of the same run must not replace the one that came first.
  if (FirstFault.empty()) {
    FirstFault = Message;
  }
  uc_emu_stop(Engine);
}

}  // namespace PeiEmulator
