#include "kestrel/run/run.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "kestrel/capture/gif_recording.h"
#include "kestrel/capture/output_file.h"
#include "kestrel/menu/toolkit.h"
#include "kestrel/pc/platform.h"
#include "kestrel/term/detail/live.h"
#include "kestrel/term/detail/session.h"
#include "kestrel/window/detail/focus.h"
#include "kestrel/window/window.h"
#include "options_check.h"
#include "script_backend.h"
#include "snapshot_dir.h"

namespace kestrel {

using namespace kestrel_internal;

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

// An announcement's line in the --announce file: the machine time in seconds with six
// decimals, a tab, the text.
std::string AnnouncementLine(MachineTime time, const std::string& text) {
  const std::int64_t us = timing::ToMicroseconds(time);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%lld.%06lld", static_cast<long long>(us / 1'000'000),
                static_cast<long long>(us % 1'000'000));
  return seconds + ('\t' + text) + '\n';
}

RunResult Failed(int status, std::string message) {
  RunResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

// The program on machine through the session core, over the backend the mode asks for: the key
// script and the snapshots headless, the terminal live; either way with the recording and the
// time limit, however it ends.
RunResult RunSession(Machine& machine, const RunOptions& options,
                     const std::function<void()>& program) {
  const bool live = options.mode == RunMode::kLive;
  LiveRequest request;
  if (live) {
    request.colours = options.colours;
    request.charset = options.charset;
    request.palette = options.palette;
    request.mouse = options.mouse;
    request.in_fd = options.in_fd;
    request.out_fd = options.out_fd;
    request.handle_signals = options.handle_signals;
    request.stream = options.stream;
    if (const std::optional<std::string> problem = LiveProblem(request)) {
      return Failed(kExitUsage, *problem + "; use --headless to run without a terminal");
    }
  }
  RunResult result;
  ScriptBackend* script = nullptr;
  std::unique_ptr<SessionBackend> backend;
  const auto stopped = [&] {
    try {
      if (script != nullptr) script->Stopped();
    } catch (const std::exception&) {
    }
  };
  try {
    if (!live) {
      HeadlessOptions files;
      files.snapshot_dir = options.snapshot_dir;
      files.formats = options.snapshot_formats;
      files.font = options.font;
      files.cell_width = options.cell_width;
      files.aspect = options.aspect;
      files.keep = options.keep_snapshots;
      files.on_snapshot = options.on_snapshot;
      auto own = std::make_unique<ScriptBackend>(machine, options.keys, std::move(files));
      script = own.get();
      backend = std::move(own);
    }
    // The recording before the terminal: nothing about it has changed yet if the file cannot
    // be written.
    std::unique_ptr<FrameSink> recorder;
    if (options.record) {
      recorder = OpenRecording(*options.record, options.record_colours, options.font,
                               options.cell_width, options.record_hold, options.aspect);
    }
    std::optional<OutputFile> announcements;
    if (options.announce) announcements.emplace(*options.announce, LinkAtPath::kRefuse);
    if (live) {
      request.recording = recorder.get();
      if (options.screen_reader) {
        request.reading_cursor = [](const Frame& frame) -> std::optional<std::pair<int, int>> {
          const auto place = ReadingPlace(frame.cells);
          if (!place) return std::nullopt;
          return std::pair{place->row, place->col};
        };
      }
      backend = OpenLive(request);
    }
    SessionOptions core;
    core.speed = options.speed;
    core.recorder = recorder.get();
    core.on_frame = options.on_frame;
    if (options.time_limit) {
      core.time_limit = static_cast<MachineTime>(
          std::ceil(*options.time_limit * static_cast<double>(timing::kMasterHz)));
    }
    // What a screen reader is told: the focus once it changed, at the program's waits.
    if (announcements || options.on_announce) {
      core.at_wait = [&] {
        const std::optional<std::string> text = TakeAnnouncement(machine);
        if (!text) return;
        if (announcements) announcements->Write(AnnouncementLine(machine.Now(), *text));
        if (options.on_announce) options.on_announce(*text, timing::ToSeconds(machine.Now()));
      };
    }
    Session session(machine, *backend, std::move(core));
    session.Run(program);
    if (announcements) announcements->Close();
  } catch (const KeyScriptEnded&) {
    stopped();
    result = Failed(kExitScriptEnded, "key script ended while waiting for a key");
  } catch (const TimeLimitReached&) {
    stopped();
    result = Failed(kExitTimeLimit, "the run reached its time limit of " +
                                        NumberShown(*options.time_limit) + " s of machine time");
  } catch (const TerminalRefused& e) {
    // Another live run has the terminal or the signal handlers: nothing of it was touched.
    result = Failed(kExitUsage, e.what());
  } catch (const std::exception& e) {
    // The program threw, the session could not start, or its files could not be written.
    stopped();
    result = Failed(kExitFailed, e.what());
  } catch (...) {
    stopped();
    result = Failed(kExitFailed, "the program threw an exception that is not a std::exception");
  }
  if (script != nullptr) {
    result.snapshots = script->TakeSnapshots();
    result.keys_left = script->keys_left();
  }
  return result;
}

}  // namespace

RunResult Run(const RunOptions& options, const std::function<void()>& program) {
  const RunningFlag running;
  if (auto problem = OptionsProblem(options)) return Failed(kExitUsage, *problem);
  std::optional<Machine> own;
  Machine& machine = options.machine != nullptr ? *options.machine : own.emplace();
  machine.SetPace(options.pace);
  const MachineScope scope(machine);
  const ToolkitScope toolkit;
  for (const Key& key : options.type_ahead) machine.PutKey(key);
  return RunSession(machine, options, program);
}

}  // namespace kestrel
