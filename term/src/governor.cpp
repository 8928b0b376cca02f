/*
 * Ties machine time to the wall clock through one pair of base moments and a speed, and plans
 * waits from that. Rebase sets the pair, and WallOf and MachineOf both extrapolate from it, so it
 * must be set before either is used. PlanFrame paces a running machine by WallOf; for an idle one,
 * PlanIdle picks the wake time and ResumeAt needs that same plan to turn the waking into machine
 * time.
 */
#include "kestrel/term/detail/governor.h"

#include <algorithm>

namespace kestrel::kestrel_internal {

bool BlinkingCellShown(const Frame& frame) {
  if (!frame.blink_enabled) return false;
  for (const std::uint16_t cell : frame.cells) {
    const auto ch = static_cast<std::uint8_t>(cell), attr = static_cast<std::uint8_t>(cell >> 8);
    // Blinking hides the ink only: a blank, or ink in the background's colour, shows no change.
    if ((attr & 0x80) && ch != 0 && ch != 32 && ch != 255 && (attr & 15) != ((attr >> 4) & 7)) {
      return true;
    }
  }
  return false;
}

void Governor::Rebase(MachineTime machine_time, Clock::time_point now) {
  wall_base_ = now;
  machine_base_ = machine_time;
}

Governor::Clock::time_point Governor::WallOf(MachineTime machine_time) const {
  // At speed_ 2, one machine second spans half a wall second.
  return wall_base_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                          timing::ToSeconds(machine_time - machine_base_) / speed_));
}

MachineTime Governor::MachineOf(Clock::time_point wall) const {
  return machine_base_ +
         static_cast<MachineTime>(std::chrono::duration<double>(wall - wall_base_).count() *
                                  speed_ * static_cast<double>(timing::kMasterHz));
}

Governor::FrameStep Governor::PlanFrame(MachineTime frame_time, Clock::time_point now) const {
  FrameStep step;
  if (frame_time <= catch_up_until_) return step;
  const auto target = WallOf(frame_time);
  if (now < target) {
    step.sleep_until = target;
  } else {
    // Lateness of exactly kLongestCatchUp is still caught up.
    step.start_afresh = now - target > kLongestCatchUp;
  }
  return step;
}

Governor::IdlePlan Governor::PlanIdle(MachineTime now, MachineTime next_look, bool changed,
                                      bool blinking) {
  IdlePlan plan;
  if (changed) {
    // The end of the displayed lines in the frame that holds now; a change after it waits for
    // next_look.
    const MachineTime picture_end = now - now % cga::kFrame + cga::kDisplayedLines * cga::kLine;
    plan.present = now < picture_end;
    plan.wake_at = plan.present ? picture_end : next_look;
  } else if (blinking) {
    constexpr MachineTime kBlinkPhase = cga::kBlinkFrames * cga::kFrame;
    // Strictly after now: exactly on boundary 2, it gives boundary 3.
    plan.wake_at = (now / kBlinkPhase + 1) * kBlinkPhase;
  }
  return plan;
}

MachineTime Governor::ResumeAt(Woke woke, MachineTime now, MachineTime next_look,
                               const IdlePlan& plan, Clock::time_point wall_now) const {
  // Machine time never steps back, even when the wall clock lags behind it.
  const MachineTime wall = std::max(now, MachineOf(wall_now));
  MachineTime resume = std::max(wall, next_look);
  // With wall 140 and next_look 200, keys resume at 140 rather than 200.
  if (woke == Woke::kKeys) resume = wall;
  if (woke == Woke::kDeadline && plan.wake_at) resume = std::max(wall, *plan.wake_at);
  return resume;
}

}  // namespace kestrel::kestrel_internal
