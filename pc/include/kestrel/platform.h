// The platform interface: the PC operations that the cell routines are written against, done
// on the emulated PC that is in use; nothing above this layer knows what shows the screen (a
// terminal, a test, a recording).
#pragma once

#include <cstdint>

#include "kestrel/machine.h"

namespace kestrel {

// The machine that the platform operations and console services act on, one per thread. With
// none set (UseMachine, or a run of kestrel/run.h), every toolkit call throws std::logic_error.
Machine& ActiveMachine();
// The active machine, or nullptr when none is set.
Machine* ActiveMachineOrNull();
// Makes machine the active one (nullptr: none).
void UseMachine(Machine* machine);

// Makes a machine the active one for as long as it lives, then puts the one before it back.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine) : previous_(ActiveMachineOrNull()) {
    UseMachine(&machine);
  }
  ~MachineScope() { UseMachine(previous_); }
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

namespace pc {
// The current video mode and its column count (the BIOS video service).
VideoMode GetVideoMode();
std::uint8_t ReadByte(std::uint16_t segment, std::uint16_t offset);
void WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
std::uint16_t ReadWord(std::uint16_t segment, std::uint16_t offset);
void WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
std::uint8_t InPort(std::uint16_t port);
void OutPort(std::uint16_t port, std::uint8_t value);
// Reads a status port until (value & mask) == want; returns the last value read.
std::uint8_t PollStatus(std::uint16_t port, std::uint8_t mask, std::uint8_t want);
void DisableInterrupts();
void EnableInterrupts();
}  // namespace pc

}  // namespace kestrel
