/*
 * Holds the calling thread's active machine and routes the low-level memory, port, video and
 * interrupt operations to it. UseMachine sets the pointer, and each operation looks it up anew
 * through ActiveMachine, so a switch takes effect from the next call.
 */
#include "kestrel/pc/platform.h"

#include <stdexcept>

#include "kestrel/pc/detail/platform_ops.h"

namespace kestrel {

namespace {
// Each thread starts with null and must call UseMachine itself, even if another thread already has
// a machine.
thread_local Machine* active = nullptr;
}  // namespace

Machine& ActiveMachine() {
  if (active == nullptr) {
    throw std::logic_error(
        "no active machine: run the program with kestrel::Run or kestrel::RunMain, or make one "
        "active with kestrel::UseMachine");
  }
  return *active;
}

// Returns null where ActiveMachine would throw.
Machine* ActiveMachineOrNull() {
  return active;
}

void UseMachine(Machine* machine) {
  // Only the pointer is stored: the caller keeps the machine alive while it is active, and null
  // deactivates it.
  active = machine;
}

namespace kestrel_internal::pc {
VideoMode GetVideoMode() {
  return ActiveMachine().GetVideoMode();
}
std::uint8_t ReadByte(std::uint16_t segment, std::uint16_t offset) {
  return ActiveMachine().ReadByte(segment, offset);
}
void WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  ActiveMachine().WriteByte(segment, offset, value);
}
std::uint16_t ReadWord(std::uint16_t segment, std::uint16_t offset) {
  return ActiveMachine().ReadWord(segment, offset);
}
void WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  ActiveMachine().WriteWord(segment, offset, value);
}
std::uint8_t InPort(std::uint16_t port) {
  return ActiveMachine().In(port);
}
void OutPort(std::uint16_t port, std::uint8_t value) {
  ActiveMachine().Out(port, value);
}
std::uint8_t PollStatus(std::uint16_t port, std::uint8_t mask, std::uint8_t want) {
  return ActiveMachine().PollStatus(port, mask, want);
}
void RetraceRun(const CellRun& run) {
  ActiveMachine().RetraceRun(run);
}
void DisableInterrupts() {
  ActiveMachine().DisableInterrupts();
}
void EnableInterrupts() {
  ActiveMachine().EnableInterrupts();
}
}  // namespace kestrel_internal::pc

}  // namespace kestrel
