/// \file
/// The one loop that every run of a program goes through: the program's run and its end, the
/// frames (presented, recorded, followed), the keys into the keyboard buffer (with the bell for a
/// key the full buffer drops), the time limit, the governor that ties machine time to the wall
/// clock, and the idle waits. What differs between a terminal, a web page and a headless run is a
/// small backend, which the session asks once per wake for what came.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kestrel/pc/machine.h"
#include "kestrel/term/detail/governor.h"
#include "kestrel/term/frame.h"

namespace kestrel::kestrel_internal {

/// Where a session shows its frames and where its keys come from: a terminal, a web page, or a
/// key script (headless).
class SessionBackend {
 public:
  /// The wall clock of presentations.
  using Clock = Governor::Clock;
  /// What changed outside the program.
  enum class Change {
    kNone,     ///< nothing
    kResized,  ///< the output's size: the backend lays the screen out afresh by itself
    kResumed,  ///< the output was away (the process stopped, the page hidden) and is back: the
               ///< backend draws everything afresh, the machine goes on without catching up
  };
  /// What came since the last poll.
  struct Input {
    std::vector<Key> keys;  ///< keys pressed, in order, as PC keys
    /// Mouse events, in order, on the PC's cells (events outside the screen left out).
    std::vector<MouseInput> mouse;
    Change change = Change::kNone;  ///< what changed meanwhile
    /// The machine must be held: the terminal too small for the screen, the page hidden. The
    /// session presents the frame (not recorded) and polls until it is not.
    bool held = false;
  };
  virtual ~SessionBackend() = default;

  /// The wall clock's now, as the backend's waits keep it (the steady clock; a test's backend
  /// may keep a clock of its own).
  virtual Clock::time_point Now() const { return Clock::now(); }
  /// True when frames are shown as the wall clock goes (a terminal, a page): the session
  /// governs machine time and presents and polls at every frame. False for a headless run:
  /// machine time as fast as the host allows, every frame followed at machine time, nothing
  /// presented or polled (the keys come at key waits, AtKeyWait).
  virtual bool Paced() const { return true; }
  /// Paced: shows frame; with bell, rings the bell after it.
  virtual void Present(const Frame& frame, bool bell) {
    (void)frame;
    (void)bell;
  }
  /// Paced: blocks until the wall clock (Now) reaches until (none: no limit; a moment past: not at
  /// all) or something comes, and returns what came. It may return sooner with nothing.
  virtual Input Poll(std::optional<Clock::time_point> until) {
    (void)until;
    return {};
  }
  /// Paced: the mouse reports the outside should send from now on (the program turned the
  /// driver on or off, or showed or hid its cursor); kOff at first.
  virtual void SetMouseReports(MouseReports reports) { (void)reports; }
  /// The program's last frame, at its end: shown as the program left it. program_ended: the
  /// program returned or ended; false when it threw or the run was stopped.
  virtual void Finish(const Frame& frame, bool program_ended) = 0;

  /// The program looked at an empty keyboard buffer, or waits for the mouse with nothing else to
  /// do (Machine::on_mouse_wait).
  virtual void AtKeyWait() {}
  /// The program paused for ticks timer ticks.
  virtual void AtPause(std::int32_t ticks) { (void)ticks; }
  /// Headless: the program looks again at an empty buffer (or at the mouse) with nothing done
  /// since its last look; the machine time of the next look that could find a key or a mouse
  /// event (next_look by default).
  virtual MachineTime IdleLook(MachineTime next_look) { return next_look; }
};

/// Thrown at the frame boundary where a session reaches its time limit.
struct TimeLimitReached {};

/// What a session does besides running the program.
struct SessionOptions {
  /// Paced: machine time runs this many times faster than real time.
  double speed = 1.0;
  /// Follows every frame (a recording): paced, each frame presented, at wall time since the
  /// start; headless, every frame, at machine time.
  FrameSink* recorder = nullptr;
  /// Called with every frame the recorder gets, and its time, and with the last at the end.
  std::function<void(const Frame& frame, double seconds)> on_frame;
  /// The run ends at the first frame boundary at or past this machine time, with
  /// TimeLimitReached (none: no limit).
  std::optional<MachineTime> time_limit;
  /// Called where the program waits for the person at it: at every look at an empty keyboard
  /// buffer and at the start of every pause (before the backend hears of either), and when the
  /// program has ended (returned or EndProgram). What it throws comes out where it was called.
  std::function<void()> at_wait;
};

/// A program's run on a machine, for as long as it lives: hooked into the machine's frames,
/// key waits, mouse waits, pauses and idle looks, and the only one hooked there.
class Session {
 public:
  /// The wall clock of presentations.
  using Clock = Governor::Clock;
  /// A session on machine, shown and fed by backend (borrowed).
  Session(Machine& machine, SessionBackend& backend, SessionOptions options = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Runs program until it returns, ends (ProgramEnd) or throws; then, however it ended, the
  /// last frame goes to the recording, the observer and the backend. An exception from the
  /// program, or from the backend's Finish after a normal end, comes out after that.
  void Run(const std::function<void()>& program);

 private:
  using Woke = Governor::Woke;

  void OnFrame(std::int64_t frame);
  MachineTime OnIdle(MachineTime next_look);
  void Finish(bool program_ended);
  // The machine's output now, brought up from the frame taken before: only the cells written
  // since are copied, and the frame's damage names them.
  const Frame& TakeFrame();
  // A frame and its time to the recording and the observer; last: the run's last frame, which
  // finishes the recording.
  void Follow(const Frame& frame, double seconds, bool last = false);
  // A frame followed, then shown by the backend, with the bell if one rang.
  void Present(const Frame& frame);
  double SecondsNow() const;
  // Polls the backend (until: how long it may block) and takes what came: the keys into the
  // keyboard buffer (the bell for a key dropped), a resume, whether the machine is held. What
  // woke it, or nothing when it came back with nothing before until.
  std::optional<Woke> Take(std::optional<Clock::time_point> until, MachineTime machine_time);
  // Polls until the wall clock reaches deadline (none: no limit), keys come, or the output
  // changes.
  Woke WaitForEvents(std::optional<Clock::time_point> deadline, MachineTime machine_time);
  // The machine is held while the backend says so.
  void HoldWhileHeld(MachineTime machine_time);

  Machine& machine_;
  SessionBackend& backend_;
  SessionOptions options_;
  bool paced_;
  Governor governor_;
  bool bell_ = false;
  bool held_ = false;  // the backend said at its last poll that the machine must be held
  MouseReports reports_ = MouseReports::kOff;  // as last told to the backend
  Clock::time_point start_;
  Frame frame_;      // the frame taken last (TakeFrame)
  Frame presented_;  // the last frame brought to the backend
  HookHandle frame_hook_, idle_hook_, key_wait_hook_, mouse_wait_hook_, pause_hook_;
};

}  // namespace kestrel::kestrel_internal
