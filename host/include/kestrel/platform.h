// The platform interface: the PC operations that the cell routines are written against. host/
// implements them on the emulated PC that is in use; nothing above this layer knows what shows
// the screen (a terminal, a test, a recording).
#pragma once

#include <cstdint>

#include "kestrel/machine.h"

namespace kestrel {

// The machine that the platform operations and console services act on. Until one is set, a
// machine of the host's own is used.
Machine& ActiveMachine();
void UseMachine(Machine* machine);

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
