/// \file
/// The platform interface: the PC operations that the cell routines are written against, done
/// on the active machine (kestrel/pc/platform.h); nothing above this layer knows what shows the
/// screen (a terminal, a test, a recording). Programs never call these: they draw with the cell
/// routines.
#pragma once

#include <cstdint>

#include "kestrel/pc/machine.h"

namespace kestrel::kestrel_internal {

/// The platform operations: what the cell routines ask of the PC, on the active machine.
namespace pc {
/// The current video mode and its column count (the BIOS video service).
VideoMode GetVideoMode();
/// One byte of memory at segment:offset (cell memory, or the open bus elsewhere).
std::uint8_t ReadByte(std::uint16_t segment, std::uint16_t offset);
/// Writes one byte of memory at segment:offset.
void WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
/// One little-endian word of memory at segment:offset: a whole cell, character low.
std::uint16_t ReadWord(std::uint16_t segment, std::uint16_t offset);
/// Writes one little-endian word of memory at segment:offset.
void WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
/// Reads an I/O port (the adapters' status registers).
std::uint8_t InPort(std::uint16_t port);
/// Writes an I/O port (mode control, colour select).
void OutPort(std::uint16_t port, std::uint8_t value);
/// Reads a status port until (value & mask) == want; returns the last value read.
std::uint8_t PollStatus(std::uint16_t port, std::uint8_t mask, std::uint8_t want);
/// A run of cells, each after its own retrace wait (Machine::RetraceRun): the cell routines'
/// inner step, done for a whole stretch of a row at once.
void RetraceRun(const CellRun& run);
/// Masks interrupts: the timer tick and keys wait until they are unmasked.
void DisableInterrupts();
/// Unmasks interrupts and delivers what waited.
void EnableInterrupts();
}  // namespace pc

}  // namespace kestrel::kestrel_internal
