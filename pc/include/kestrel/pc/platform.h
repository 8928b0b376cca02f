/// \file
/// The active machine: the emulated PC that the cell routines and the console services act on,
/// one per thread. The platform operations on it are in kestrel/pc/detail/platform_ops.h, for
/// the cell routines alone.
#pragma once

#include <cstdint>

#include "kestrel/pc/machine.h"

namespace kestrel {

/// The machine that the platform operations and console services act on, one per thread. With
/// none set (UseMachine, or a run of kestrel/run/run.h), every toolkit call throws
/// std::logic_error.
Machine& ActiveMachine();
/// The active machine, or nullptr when none is set.
Machine* ActiveMachineOrNull();
/// Makes machine the active one (nullptr: none).
void UseMachine(Machine* machine);

/// Makes a machine the active one for as long as it lives, then puts the one before it back.
class MachineScope {
 public:
  /// Makes machine the active one.
  explicit MachineScope(Machine& machine) : previous_(ActiveMachineOrNull()) {
    UseMachine(&machine);
  }
  /// Puts back the machine that was active before.
  ~MachineScope() { UseMachine(previous_); }
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

}  // namespace kestrel
