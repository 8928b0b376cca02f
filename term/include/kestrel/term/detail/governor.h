/// \file
/// The rules that tie machine time to the wall clock in a presentation (the live terminal, the
/// web page), whatever the waiting is done with: machine time runs ahead only by sleeping it
/// off, a lag is not caught up, and a program idle in a key wait sleeps until something can
/// change the screen. The plans take the wall clock's now and read no clock of their own.
#pragma once

#include <chrono>
#include <optional>

#include "kestrel/pc/cga.h"
#include "kestrel/term/frame.h"

namespace kestrel::kestrel_internal {

/// True when a cell of the frame would look different in the other half of the blink cycle.
bool BlinkingCellShown(const Frame& frame);

/// Machine time against the wall clock, times a speed factor.
class Governor {
 public:
  /// The wall clock of presentations.
  using Clock = std::chrono::steady_clock;
  /// A lag behind machine time beyond this is not caught up: the governor starts afresh.
  static constexpr auto kLongestCatchUp = std::chrono::milliseconds(250);

  /// A governor for machine time running speed times faster than real time; Rebase gives it its
  /// starting point.
  explicit Governor(double speed) : speed_(speed) {}

  /// From now on, machine_time stands for the wall clock's moment now.
  void Rebase(MachineTime machine_time, Clock::time_point now);
  /// The wall-clock moment of a machine time.
  Clock::time_point WallOf(MachineTime machine_time) const;
  /// The machine time of a wall-clock moment.
  MachineTime MachineOf(Clock::time_point wall) const;

  /// What to do at a frame boundary.
  struct FrameStep {
    /// Sleep until then: machine time is ahead of the wall.
    std::optional<Clock::time_point> sleep_until;
    /// The lag behind the wall is longer than kLongestCatchUp: Rebase at the frame, now.
    bool start_afresh = false;
  };
  /// At the frame boundary frame_time with the wall clock at now: sleep when machine time is
  /// ahead of the wall; nothing when it is not, or when the frame is one the machine passes while
  /// catching up with the wall after an idle wait (see PassUntil).
  FrameStep PlanFrame(MachineTime frame_time, Clock::time_point now) const;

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
    kSignal,    ///< the output changed (a resize, a resume, a page shown again)
  };
  /// The machine time of the program's next look after an idle wait that began at machine time
  /// now and ended at the wall clock's wall_now: at a key, the key's arrival; else the wall's
  /// time, and no earlier than the plan's wake_at (when it came) or next_look.
  MachineTime ResumeAt(Woke woke, MachineTime now, MachineTime next_look, const IdlePlan& plan,
                       Clock::time_point wall_now) const;
  /// The frames up to machine_time follow an idle wait: they pass without waiting, since the
  /// wall clock is there already.
  void PassUntil(MachineTime machine_time) { catch_up_until_ = machine_time; }
  /// Where the machine stands for a rebase: in the middle of catching up, where that takes it.
  MachineTime Committed(MachineTime machine_time) const {
    return machine_time > catch_up_until_ ? machine_time : catch_up_until_;
  }

 private:
  double speed_;
  Clock::time_point wall_base_{};
  MachineTime machine_base_ = 0;
  MachineTime catch_up_until_ = -1;  // frames up to here follow an idle wait
};

}  // namespace kestrel::kestrel_internal
