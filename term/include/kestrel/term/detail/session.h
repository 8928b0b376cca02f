/// \file
/// The one loop that every place a program runs goes through: the program's run and its end,
/// the frames (presented and recorded), the keys through the input parser into the keyboard
/// buffer (with the bell for a key the full buffer drops), the governor that ties machine time
/// to the wall clock, and the idle waits. What differs between a terminal and a browser is a
/// small backend; with no backend the session is headless: no governor, machine time as fast as
/// the host allows, every frame recorded at machine time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kestrel/pc/machine.h"
#include "kestrel/term/detail/governor.h"
#include "kestrel/term/frame.h"
#include "kestrel/term/input_parser.h"

namespace kestrel {

/// Where a session shows its frames and where its input comes from: a terminal, a web page.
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
  virtual ~SessionBackend() = default;
  /// Shows frame; with bell, rings the bell after it.
  virtual void Present(const Frame& frame, bool bell) = 0;
  /// Up to room bytes of input that have come, into buffer, without waiting; how many.
  virtual std::size_t ReadInput(char* buffer, std::size_t room) = 0;
  /// Keys that have come as PC keys already (a web page's), without waiting; none by default.
  virtual std::vector<Key> TakeKeys() { return {}; }
  /// Blocks until the wall clock reaches until (none: no limit), input comes or something
  /// changes (see TakeChange); it may return sooner.
  virtual void Wait(std::optional<Clock::time_point> until) = 0;
  /// What changed since the last call, without waiting.
  virtual Change TakeChange() = 0;
  /// True while the machine must be held: the terminal too small for the screen, the page
  /// hidden. The session presents the frame (not recorded) and waits until it changes.
  virtual bool Held() = 0;
  /// The program's last frame, at its end: shown as the program left it.
  virtual void Finish(const Frame& frame) = 0;
};

/// What a session does besides running the program.
struct SessionOptions {
  /// With a backend: machine time runs this many times faster than real time.
  double speed = 1.0;
  /// Follows every frame (a recording): with a backend each frame presented, at wall time since
  /// the start; headless every frame, at machine time.
  FrameSink* recorder = nullptr;
  /// Called with every frame the recorder gets, and its time, and with the last at the end.
  std::function<void(const Frame& frame, double seconds)> on_frame;
};

/// A program's run on a machine, for as long as it lives: hooked into the machine's frames and
/// idle waits (headless: its frames only when something follows them).
class Session {
 public:
  /// The wall clock of presentations.
  using Clock = Governor::Clock;
  /// A session on machine; backend (borrowed) shows it, or none: headless.
  Session(Machine& machine, SessionBackend* backend, SessionOptions options = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Runs program until it returns, ends (ProgramEnd) or throws. When it returns or ends,
  /// at_end runs (if given); then, however it ended, the last frame is recorded and shown.
  /// An exception from the program or from at_end comes out after that.
  void Run(const std::function<void()>& program, const std::function<void()>& at_end = {});

 private:
  using Woke = Governor::Woke;

  void OnFrame(std::int64_t frame);
  MachineTime OnIdle(MachineTime next_look);
  void Finish();
  // A frame to the recording and the observer, then to the backend, with the bell if one rang.
  void Present(const Frame& frame);
  double SecondsNow(MachineTime machine_time) const;
  // Reads the input, puts the keys it completes into the keyboard buffer (the bell for a key
  // dropped); also the keys the Escape timeout completes. How many came.
  int ReadKeys();
  // Handles what the backend reports changed; true when anything did.
  bool HandleChange(MachineTime machine_time);
  // Blocks until the wall clock reaches deadline (none: no limit), keys come (the Escape
  // timeout runs on its own timer meanwhile), or the output changes.
  Woke WaitForEvents(std::optional<Clock::time_point> deadline, MachineTime machine_time);
  // The machine is held while the backend says so.
  void HoldWhileHeld(MachineTime machine_time);

  Machine& machine_;
  SessionBackend* backend_;
  SessionOptions options_;
  Governor governor_;
  InputParser parser_;
  bool bell_ = false;
  Clock::time_point start_;
  Frame presented_;  // the last frame brought to the backend
  HookHandle frame_hook_, idle_hook_;
};

}  // namespace kestrel
