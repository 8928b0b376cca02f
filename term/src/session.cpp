#include "kestrel/term/detail/session.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             Session::Clock::now().time_since_epoch())
      .count();
}

// The earliest of deadline and the moment the parser settles the bytes that wait for more:
// how long a wait for keys may block.
std::optional<Session::Clock::time_point> WakeLimit(
    std::optional<Session::Clock::time_point> deadline, const InputParser& parser) {
  if (const auto expires = parser.ExpiresAt()) {
    const Session::Clock::time_point at{std::chrono::microseconds(*expires)};
    if (!deadline || at < *deadline) return at;
  }
  return deadline;
}

}  // namespace

Session::Session(Machine& machine, SessionBackend* backend, SessionOptions options)
    : machine_(machine),
      backend_(backend),
      options_(std::move(options)),
      governor_(options_.speed),
      start_(Clock::now()) {
  governor_.Rebase(machine_.Now(), start_);
  if (backend_ != nullptr) {
    frame_hook_ = machine_.on_frame.Add([this](std::int64_t frame) { OnFrame(frame); });
    idle_hook_ = machine_.on_idle.Add([this](MachineTime next_look) { return OnIdle(next_look); });
  } else if (options_.recorder != nullptr || options_.on_frame) {
    // Headless: every frame, at machine time.
    frame_hook_ = machine_.on_frame.Add([this](std::int64_t frame) {
      const Frame f = Frame::Of(machine_);
      const double seconds = timing::ToSeconds(frame * cga::kFrame);
      if (options_.recorder != nullptr) options_.recorder->AtFrame(f, seconds);
      if (options_.on_frame) options_.on_frame(f, seconds);
    });
  }
}

void Session::Run(const std::function<void()>& program, const std::function<void()>& at_end) {
  try {
    try {
      program();
    } catch (const ProgramEnd&) {
    }
    if (at_end) at_end();
  } catch (...) {
    // The last screen and a finished recording, before anyone reports the exception.
    try {
      Finish();
    } catch (...) {
    }
    throw;
  }
  Finish();
}

double Session::SecondsNow(MachineTime machine_time) const {
  if (backend_ == nullptr) return timing::ToSeconds(machine_time);
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Session::Finish() {
  frame_hook_.Remove();
  idle_hook_.Remove();
  const Frame frame = Frame::Of(machine_);
  const double seconds = SecondsNow(machine_.Now());
  if (options_.recorder != nullptr) options_.recorder->Finish(frame, seconds);
  if (options_.on_frame) options_.on_frame(frame, seconds);
  if (backend_ != nullptr) backend_->Finish(frame);
}

void Session::Present(const Frame& frame) {
  presented_ = frame;
  const double seconds = SecondsNow(machine_.Now());
  if (options_.recorder != nullptr) options_.recorder->AtFrame(frame, seconds);
  if (options_.on_frame) options_.on_frame(frame, seconds);
  const bool bell = std::exchange(bell_, false);
  backend_->Present(frame, bell);
}

int Session::ReadKeys() {
  char bytes[4096];
  std::vector<Key> keys;
  std::size_t n;
  while ((n = backend_->ReadInput(bytes, sizeof bytes)) > 0) {
    for (const Key& k : parser_.Feed(std::string_view(bytes, n), NowUs())) keys.push_back(k);
  }
  for (const Key& k : parser_.Expire(NowUs())) keys.push_back(k);
  for (const Key& k : backend_->TakeKeys()) keys.push_back(k);
  for (const Key& k : keys) {
    if (!machine_.TypeKey(k)) bell_ = true;
  }
  return static_cast<int>(keys.size());
}

bool Session::HandleChange(MachineTime machine_time) {
  const SessionBackend::Change change = backend_->TakeChange();
  // Back from elsewhere: the machine goes on from where it stood, without catching up.
  if (change == SessionBackend::Change::kResumed) {
    governor_.Rebase(governor_.Committed(machine_time), Clock::now());
  }
  return change != SessionBackend::Change::kNone;
}

Session::Woke Session::WaitForEvents(std::optional<Clock::time_point> deadline,
                                     MachineTime machine_time) {
  for (;;) {
    backend_->Wait(WakeLimit(deadline, parser_));
    if (HandleChange(machine_time)) return Woke::kSignal;
    if (ReadKeys() > 0) return Woke::kKeys;
    if (deadline && Clock::now() >= *deadline) return Woke::kDeadline;
  }
}

void Session::HoldWhileHeld(MachineTime machine_time) {
  while (backend_->Held()) {
    backend_->Present(Frame::Of(machine_), false);
    WaitForEvents(std::nullopt, machine_time);
  }
  // The machine goes on from where it stood (or, in the middle of catching up with the wall
  // after an idle wait, from where that takes it), without making up for the hold.
  governor_.Rebase(governor_.Committed(machine_time), Clock::now());
}

void Session::OnFrame(std::int64_t frame) {
  const MachineTime machine_time = frame * cga::kFrame;
  HandleChange(machine_time);
  ReadKeys();
  if (backend_->Held()) HoldWhileHeld(machine_time);
  Present(Frame::Of(machine_));
  // The governor: machine time may run ahead of the wall clock only by sleeping it off, and
  // keys that come meanwhile go into the keyboard buffer at once.
  const auto now = Clock::now();
  const Governor::FrameStep step = governor_.PlanFrame(machine_time, now);
  if (step.start_afresh) governor_.Rebase(machine_time, now);
  if (step.sleep_until) {
    while (WaitForEvents(*step.sleep_until, machine_time) == Woke::kKeys) {
    }
  }
}

// The program waits for a key with nothing else to do, so nothing but a key (or a blink) can
// change the screen now. What it drew is shown when the beam has finished the frame (at the
// start of its vertical blanking); then the session sleeps until a key comes, the blink phase
// turns, or the output changes, and machine time when it wakes is that moment's, as if the
// program had polled all along.
MachineTime Session::OnIdle(MachineTime next_look) {
  if (backend_->Held()) return next_look;  // the frames hold the machine
  const MachineTime now = machine_.Now();
  const Frame shown = Frame::Of(machine_);
  const Governor::IdlePlan plan =
      Governor::PlanIdle(now, next_look, !(shown == presented_), BlinkingCellShown(shown));
  std::optional<Clock::time_point> deadline;
  if (plan.wake_at) deadline = governor_.WallOf(*plan.wake_at);
  const Woke woke = WaitForEvents(deadline, now);
  if (woke == Woke::kDeadline && plan.present) Present(shown);
  const MachineTime resume = governor_.ResumeAt(woke, now, next_look, plan, Clock::now());
  governor_.PassUntil(resume);  // the frames up to it are passed without waiting
  return resume;
}

}  // namespace kestrel
