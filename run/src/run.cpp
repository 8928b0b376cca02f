#include "kestrel/run/run.h"

#include <exception>
#include <stdexcept>

#include "kestrel/tty/live.h"
#include "kestrel/menu/menu.h"
#include "kestrel/pc/platform.h"
#include "kestrel/capture/recording.h"
#include "kestrel/window/window.h"

namespace kestrel {
namespace {

thread_local bool run_in_progress = false;

// Marks the thread as running a program for as long as it lives.
class RunningFlag {
 public:
  RunningFlag() {
    if (run_in_progress) {
      throw std::logic_error("kestrel::Run: a run is already in progress on this thread");
    }
    run_in_progress = true;
  }
  ~RunningFlag() { run_in_progress = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
};

// The toolkit as a program finds it at its start.
void FreshToolkit() {
  InitWindows();
  MenuItem.fill({});
  MenuCount = MenuStart = MenuChoice = 0;
}

RunResult Failed(int status, std::string message) {
  RunResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

RunResult RunHeadless(Machine& machine, const RunOptions& options,
                      const std::function<void()>& program) {
  HeadlessOptions headless;
  headless.snapshot_dir = options.snapshot_dir;
  headless.formats = options.snapshot_formats;
  headless.font = options.font;
  headless.record = options.record;
  headless.record_colours = options.record_colours;
  RunResult result;
  try {
    HeadlessSession session(machine, options.keys, std::move(headless));
    try {
      try {
        program();
      } catch (const ProgramEnd&) {
      }
      session.ProgramEnded();
    } catch (const KeyScriptEnded&) {
      session.Stopped();
      result = Failed(kExitScriptEnded, "key script ended while waiting for a key");
    } catch (const std::exception& e) {
      session.Stopped();
      result = Failed(kExitFailed, e.what());
    } catch (...) {
      session.Stopped();
      result = Failed(kExitFailed, "the program threw an exception that is not a std::exception");
    }
    result.snapshots = session.snapshots();
  } catch (const std::exception& e) {
    // The session could not start, or its files could not be written at the end.
    return Failed(kExitFailed, e.what());
  }
  return result;
}

RunResult RunLiveMode(Machine& machine, const RunOptions& options,
                      const std::function<void()>& program) {
  if (const auto problem = LiveTerminalProblem(options.in_fd, options.out_fd)) {
    return Failed(kExitUsage, *problem + "; use --headless to run without a terminal");
  }
  LiveOptions live;
  live.speed = options.speed;
  live.colours = options.colours;
  live.in_fd = options.in_fd;
  live.out_fd = options.out_fd;
  try {
    // The recording first: nothing about the terminal has changed yet if it cannot be written.
    std::optional<FrameRecorder> recorder;
    if (options.record) live.frames = &recorder.emplace(*options.record, options.record_colours);
    RunLive(machine, live, program);
  } catch (const std::exception& e) {
    return Failed(kExitFailed, e.what());
  } catch (...) {
    return Failed(kExitFailed, "the program threw an exception that is not a std::exception");
  }
  return {};
}

}  // namespace

RunResult Run(const RunOptions& options, const std::function<void()>& program) {
  const RunningFlag running;
  if (options.type_ahead.size() > static_cast<std::size_t>(Machine::kKeyBufferSize)) {
    return Failed(kExitUsage, "the type-ahead holds at most " +
                                  std::to_string(Machine::kKeyBufferSize) + " keys, not " +
                                  std::to_string(options.type_ahead.size()));
  }
  std::optional<Machine> own;
  Machine& machine = options.machine != nullptr ? *options.machine : own.emplace();
  machine.SetPace(options.pace);
  const MachineScope scope(machine);
  FreshToolkit();
  for (const Key& key : options.type_ahead) machine.PutKey(key);
  return options.mode == RunMode::kHeadless ? RunHeadless(machine, options, program)
                                            : RunLiveMode(machine, options, program);
}

const char* Version() {
  return KESTREL_VERSION;
}

}  // namespace kestrel
