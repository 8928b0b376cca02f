#include "kestrel/term/detail/session.h"

#include <chrono>
#include <utility>

namespace kestrel::kestrel_internal {

Session::Session(Machine& machine, SessionBackend& backend, SessionOptions options)
    : machine_(machine),
      backend_(backend),
      options_(std::move(options)),
      paced_(backend.Paced()),
      governor_(options_.speed),
      start_(backend.Now()) {
  governor_.Rebase(machine_.Now(), start_);
  // Headless, a frame boundary costs nothing unless something follows the frames.
  if (paced_ || options_.recorder != nullptr || options_.on_frame || options_.time_limit) {
    frame_hook_ = machine_.on_frame.Add([this](std::int64_t frame) { OnFrame(frame); });
  }
  idle_hook_ = machine_.on_idle.Add([this](MachineTime next_look) {
    return paced_ ? OnIdle(next_look) : backend_.IdleLook(next_look);
  });
  key_wait_hook_ = machine_.on_key_wait.Add([this] {
    if (options_.at_wait) options_.at_wait();
    backend_.AtKeyWait();
  });
  // A wait for the mouse is a key wait to the backend: the program waits for what comes.
  mouse_wait_hook_ = machine_.on_mouse_wait.Add([this] {
    if (options_.at_wait) options_.at_wait();
    backend_.AtKeyWait();
  });
  pause_hook_ = machine_.on_pause.Add([this](std::int32_t ticks) {
    if (options_.at_wait) options_.at_wait();
    backend_.AtPause(ticks);
  });
}

void Session::Run(const std::function<void()>& program) {
  try {
    try {
      program();
    } catch (const ProgramEnd&) {
    }
    if (options_.at_wait) options_.at_wait();  // the end: what it throws ends the run as a throw
  } catch (...) {
    // The last screen and a finished recording, before anyone reports the exception.
    try {
      Finish(false);
    } catch (...) {
    }
    throw;
  }
  Finish(true);
}

double Session::SecondsNow() const {
  if (!paced_) return timing::ToSeconds(machine_.Now());
  return std::chrono::duration<double>(backend_.Now() - start_).count();
}

void Session::Finish(bool program_ended) {
  frame_hook_.Remove();
  idle_hook_.Remove();
  key_wait_hook_.Remove();
  mouse_wait_hook_.Remove();
  pause_hook_.Remove();
  const Frame& frame = TakeFrame();
  Follow(frame, SecondsNow(), true);
  backend_.Finish(frame, program_ended);
}

const Frame& Session::TakeFrame() {
  frame_.Update(machine_);
  return frame_;
}

void Session::Follow(const Frame& frame, double seconds, bool last) {
  if (options_.recorder != nullptr) {
    if (last) {
      options_.recorder->Finish(frame, seconds);
    } else {
      options_.recorder->AtFrame(frame, seconds);
    }
  }
  if (options_.on_frame) options_.on_frame(frame, seconds);
}

void Session::Present(const Frame& frame) {
  presented_ = frame;
  Follow(frame, SecondsNow());
  backend_.Present(frame, std::exchange(bell_, false));
}

std::optional<Session::Woke> Session::Take(std::optional<Clock::time_point> until,
                                           MachineTime machine_time) {
  if (const MouseReports reports = machine_.Mouse().Reports(); reports != reports_) {
    reports_ = reports;
    backend_.SetMouseReports(reports);
  }
  const SessionBackend::Input input = backend_.Poll(until);
  for (const Key& k : input.keys) {
    if (!machine_.TypeKey(k)) bell_ = true;
  }
  for (const MouseInput& m : input.mouse) {
    if (!machine_.TypeMouse(m)) bell_ = true;
  }
  // Back from elsewhere: the machine goes on from where it stood, without catching up.
  if (input.change == SessionBackend::Change::kResumed) {
    governor_.Rebase(governor_.Committed(machine_time), backend_.Now());
  }
  const bool hold_changed = std::exchange(held_, input.held) != input.held;
  if (input.change != SessionBackend::Change::kNone || hold_changed) return Woke::kSignal;
  if (!input.keys.empty() || !input.mouse.empty()) return Woke::kKeys;
  if (until && backend_.Now() >= *until) return Woke::kDeadline;
  return std::nullopt;
}

Session::Woke Session::WaitForEvents(std::optional<Clock::time_point> deadline,
                                     MachineTime machine_time) {
  for (;;) {
    if (const auto woke = Take(deadline, machine_time)) return *woke;
  }
}

void Session::HoldWhileHeld(MachineTime machine_time) {
  while (held_) {
    backend_.Present(TakeFrame(), false);
    WaitForEvents(std::nullopt, machine_time);
  }
  // The machine goes on from where it stood (or, in the middle of catching up with the wall
  // after an idle wait, from where that takes it), without making up for the hold.
  governor_.Rebase(governor_.Committed(machine_time), backend_.Now());
}

void Session::OnFrame(std::int64_t frame) {
  const MachineTime machine_time = frame * cga::kFrame;
  if (!paced_) {
    Follow(TakeFrame(), timing::ToSeconds(machine_time));
  } else {
    Take(backend_.Now(), machine_time);  // what came, without waiting
    if (held_) HoldWhileHeld(machine_time);
    Present(TakeFrame());
    // The governor: machine time may run ahead of the wall clock only by sleeping it off, and
    // keys that come meanwhile go into the keyboard buffer at once.
    const auto now = backend_.Now();
    const Governor::FrameStep step = governor_.PlanFrame(machine_time, now);
    if (step.start_afresh) governor_.Rebase(machine_time, now);
    if (step.sleep_until) {
      while (WaitForEvents(*step.sleep_until, machine_time) == Woke::kKeys) {
      }
    }
  }
  if (options_.time_limit && machine_time >= *options_.time_limit) throw TimeLimitReached{};
}

// The program waits for a key or the mouse with nothing else to do, so nothing but what comes
// (or a blink) can change the screen now. What it drew is shown when the beam has finished the
// frame (at the start of its vertical blanking); then the session sleeps until a key comes, the
// blink phase turns, or the output changes, and machine time when it wakes is that moment's, as if
// the program had polled all along.
MachineTime Session::OnIdle(MachineTime next_look) {
  if (held_) return next_look;  // the frames hold the machine
  const MachineTime now = machine_.Now();
  const Frame& shown = TakeFrame();
  const Governor::IdlePlan plan =
      Governor::PlanIdle(now, next_look, !(shown == presented_), BlinkingCellShown(shown));
  std::optional<Clock::time_point> deadline;
  if (plan.wake_at) deadline = governor_.WallOf(*plan.wake_at);
  const Woke woke = WaitForEvents(deadline, now);
  if (woke == Woke::kDeadline && plan.present) Present(shown);
  const MachineTime resume = governor_.ResumeAt(woke, now, next_look, plan, backend_.Now());
  governor_.PassUntil(resume);  // the frames up to it are passed without waiting
  return resume;
}

}  // namespace kestrel::kestrel_internal
