/// \file
/// The rules that tie machine time to the wall clock in a presentation (the live terminal, the
/// web page), whatever the waiting is done with: machine time runs ahead only by sleeping it
/// off, a lag is not caught up, and a program idle in a key wait sleeps until something can
/// change the screen.
#pragma once

#include <chrono>
#include <optional>

#include "kestrel/pc/cga.h"
#include "kestrel/term/frame.h"
#include "kestrel/term/input_parser.h"

namespace kestrel {

/// True when a cell of the frame would look different in the other half of the blink cycle.
bool BlinkingCellShown(const Frame& frame);

/// Machine time against the wall clock, times a speed factor.
class Governor {
 public:
  /// The wall clock of presentations.
  using Clock = std::chrono::steady_clock;
  /// A lag behind machine time beyond this is not caught up: the governor starts afresh.
  static constexpr auto kLongestCatchUp = std::chrono::milliseconds(250);

  /// A governor for machine time running speed times faster than real time.
  explicit Governor(double speed) : speed_(speed) {}

  /// From now on, machine_time stands for the wall clock's now.
  void Rebase(MachineTime machine_time, Clock::time_point now = Clock::now());
  /// The wall-clock moment of a machine time.
  Clock::time_point WallOf(MachineTime machine_time) const;
  /// The machine time of a wall-clock moment.
  MachineTime MachineOf(Clock::time_point wall) const;

  /// At a frame boundary: the moment to sleep until, if machine time is ahead of the wall.
  /// Nothing when it is not, or when the frame is one the machine passes while catching up with
  /// the wall after an idle wait; a lag longer than kLongestCatchUp starts afresh.
  std::optional<Clock::time_point> FrameWait(MachineTime frame_time, Clock::time_point now);

  /// What an idle key wait at machine time now does: sleep until wake_at (none: until a key or
  /// a signal), and present the screen then when present is set.
  struct IdlePlan {
    std::optional<MachineTime> wake_at;  ///< when to wake without a key, in machine time
    bool present = false;                ///< show the screen at wake_at (it ends a picture)
  };
  /// changed: the screen differs from the last frame presented; blinking: a blinking cell shows.
  /// A change is shown when the beam ends the frame's picture (the start of vertical blanking),
  /// or at the next frame boundary (next_look) when that is past; a blink wakes at its phase
  /// change; otherwise only a key or a signal wakes it.
  static IdlePlan PlanIdle(MachineTime now, MachineTime next_look, bool changed, bool blinking);

  /// Why an idle wait ended.
  enum class Woke {
    kDeadline,  ///< wake_at came
    kKeys,      ///< a key came
    kSignal,    ///< the terminal changed (a resize, a resume)
  };
  /// The machine time at which the program's next look happens after an idle wait that began at
  /// machine time now: at a key, the key's arrival; else the wall clock's now, and no earlier than
  /// the plan's wake_at or next_look. The frames up to it are passed without waiting.
  MachineTime Resume(Woke woke, MachineTime now, MachineTime next_look, const IdlePlan& plan,
                     Clock::time_point wall_now);
  /// An idle key wait at the machine's time now, whatever does the waiting: plans it from the
  /// screen against the last frame presented, waits with wait(deadline) (which returns a Woke;
  /// no deadline: until a key or a signal), presents the screen with present(frame) when the
  /// plan says so, and returns the machine time of the program's next look.
  template <typename Wait, typename Present>
  MachineTime Idle(const Machine& machine, const Frame& presented, MachineTime next_look,
                   Wait&& wait, Present&& present) {
    const MachineTime now = machine.Now();
    const Frame shown = Frame::Of(machine);
    const IdlePlan plan = PlanIdle(now, next_look, !(shown == presented), BlinkingCellShown(shown));
    std::optional<Clock::time_point> deadline;
    if (plan.wake_at) deadline = WallOf(*plan.wake_at);
    const Woke woke = wait(deadline);
    if (woke == Woke::kDeadline && plan.present) present(shown);
    return Resume(woke, now, next_look, plan, Clock::now());
  }
  /// The earliest of deadline and the moment the parser settles the bytes that wait for more
  /// (its clock is Clock's, in microseconds): how long a wait for keys may block.
  static std::optional<Clock::time_point> WakeLimit(std::optional<Clock::time_point> deadline,
                                                    const InputParser& parser);
  /// Where the machine stands for a rebase: in the middle of catching up, where that takes it.
  MachineTime Committed(MachineTime machine_time) const {
    return machine_time > catch_up_until_ ? machine_time : catch_up_until_;
  }

 private:
  double speed_;
  Clock::time_point wall_base_ = Clock::now();
  MachineTime machine_base_ = 0;
  MachineTime catch_up_until_ = -1;  // frames up to here follow an idle wait
};

}  // namespace kestrel
