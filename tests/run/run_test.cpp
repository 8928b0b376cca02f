// Run and its guarantees: every way a run ends, live and headless; the active machine around a
// run; a second run refused; toolkit calls with no machine.
#include "kestrel/run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "kestrel/window/detail/window_state.h"
#ifndef _WIN32
#include "pseudo_terminal.h"
#endif

namespace kestrel::test {
namespace {

// The ways a program can end, and what each run reports.
enum class Ending { kReturn, kEndProgram, kScriptRunsOut, kThrows };

void Program(Ending ending) {
  MakeWindow(5, 10, 5, 30, fnattr(15, 1), 2, 2, 0);
  PrtCWindow(2, "Hello");
  switch (ending) {
    case Ending::kReturn:
      return;
    case Ending::kEndProgram:
      EndProgram();
    case Ending::kScriptRunsOut:
      while (!KeyWaiting()) {
      }
      (void)ReadKey();
      while (!KeyWaiting()) {
      }
      return;
    case Ending::kThrows:
      throw std::runtime_error("out of paper");
  }
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/kestrel-run-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(Run, EveryEndingOfAHeadlessRun) {
  struct Case {
    Ending ending;
    int status;
    const char* message;
    std::optional<SnapshotEvent> last_event;
  };
  const Case cases[] = {
      {Ending::kReturn, kExitEnded, "", SnapshotEvent::kEnd},
      {Ending::kEndProgram, kExitEnded, "", SnapshotEvent::kEnd},
      {Ending::kScriptRunsOut, kExitScriptEnded, "key script ended while waiting for a key",
       SnapshotEvent::kKey},
      {Ending::kThrows, kExitFailed, "out of paper", std::nullopt},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    RunOptions options;
    options.keys = {keys::kEnter};
    options.record = dir.path() / "run.cast";
    const RunResult r = kestrel::Run(options, [&] { Program(c.ending); });
    SCOPED_TRACE(static_cast<int>(c.ending));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    if (c.last_event) {
      ASSERT_FALSE(r.snapshots.empty());
      EXPECT_EQ(r.snapshots.back().event, *c.last_event);
      EXPECT_EQ(CharOf(r.snapshots.back().cells, 7, 23), 'H');
    }
    // The recording is finished however the run ended: it hands the terminal back at its end.
    const std::string cast = ReadAll(*options.record);
    EXPECT_NE(cast.rfind("\\u001b[?25h"), std::string::npos);
    EXPECT_EQ(cast.back(), '\n');
  }
}

#ifndef _WIN32
// Live runs on a pseudo-terminal (POSIX; the Windows console has tests of its own).
TEST(Run, EveryEndingOfALiveRunHandsTheTerminalBack) {
  setenv("TERM", "xterm-256color", 1);
  for (const Ending ending : {Ending::kReturn, Ending::kEndProgram, Ending::kThrows}) {
    const Pty pty;
    const termios before = pty.Mode();
    RunOptions options;
    options.mode = RunMode::kLive;
    options.speed = 1000;
    options.in_fd = options.out_fd = pty.terminal();
    const RunResult r = kestrel::Run(options, [&] { Program(ending); });
    SCOPED_TRACE(static_cast<int>(ending));
    EXPECT_EQ(r.status, ending == Ending::kThrows ? kExitFailed : kExitEnded);
    EXPECT_EQ(r.message, ending == Ending::kThrows ? "out of paper" : "");
    const termios after = pty.Mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // The last screen was drawn, and the cursor shown again.
    EXPECT_TRUE(pty.WaitFor("Hello"));
    EXPECT_TRUE(pty.WaitFor("\x1b[?25h"));
  }
}

void CallersHandler(int) {}

TEST(Run, ALiveRunPutsBackTheCallersSignalHandlersAndMask) {
  setenv("TERM", "xterm-256color", 1);
  struct sigaction mine {};
  mine.sa_handler = CallersHandler;
  sigemptyset(&mine.sa_mask);
  // Ending signals of every kind, the real-time ones at both ends and between, and those the
  // session follows the terminal by.
  const std::vector<int> signals = {SIGUSR1,      SIGTERM,  SIGHUP,  SIGRTMIN, SIGRTMIN + 3,
                                    SIGRTMAX - 1, SIGRTMAX, SIGTSTP, SIGCONT,  SIGWINCH};
  std::vector<struct sigaction> before(signals.size());
  for (std::size_t i = 0; i < signals.size(); ++i) {
    ASSERT_EQ(sigaction(signals[i], &mine, &before[i]), 0) << signals[i];
  }
  sigset_t blocked, mask_before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &mask_before), 0);

  const Pty pty;
  RunOptions options;
  options.mode = RunMode::kLive;
  options.speed = 1000;
  options.in_fd = options.out_fd = pty.terminal();
  std::vector<struct sigaction> during(signals.size());
  EXPECT_EQ(kestrel::Run(options,
                         [&] {
                           for (std::size_t i = 0; i < signals.size(); ++i)
                             sigaction(signals[i], nullptr, &during[i]);
                         })
                .status,
            kExitEnded);
  for (std::size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(signals[i]);
    EXPECT_NE(during[i].sa_handler, CallersHandler);  // the session's own while it ran
    struct sigaction after {};
    sigaction(signals[i], nullptr, &after);
    EXPECT_EQ(after.sa_handler, CallersHandler);
  }
  sigset_t mask_after;
  sigprocmask(SIG_SETMASK, nullptr, &mask_after);
  EXPECT_EQ(sigismember(&mask_after, SIGUSR2), 1);
  EXPECT_EQ(sigismember(&mask_after, SIGINT), 0);

  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  for (std::size_t i = 0; i < signals.size(); ++i) sigaction(signals[i], &before[i], nullptr);
}

// The thread's alternate signal stack, as the thread has it and as a caller sets one of its own,
// is the caller's again after a live run; the caller's own serves the run's handlers meanwhile.
TEST(Run, ALiveRunHandsBackTheCallersAlternateSignalStack) {
  setenv("TERM", "xterm-256color", 1);
  stack_t as_it_was{};
  ASSERT_EQ(sigaltstack(nullptr, &as_it_was), 0);
  std::vector<char> own(256 * 1024);
  for (const bool callers_own : {false, true}) {
    SCOPED_TRACE(callers_own ? "the caller's own" : "as the thread has it");
    if (callers_own) {
      stack_t mine{};
      mine.ss_sp = own.data();
      mine.ss_size = own.size();
      ASSERT_EQ(sigaltstack(&mine, nullptr), 0);
    }
    stack_t before{}, during{}, after{};
    sigaltstack(nullptr, &before);
    const Pty pty;
    RunOptions options;
    options.mode = RunMode::kLive;
    options.speed = 1000;
    options.in_fd = options.out_fd = pty.terminal();
    EXPECT_EQ(kestrel::Run(options, [&] { sigaltstack(nullptr, &during); }).status, kExitEnded);
    sigaltstack(nullptr, &after);
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_size, before.ss_size);
    EXPECT_EQ(after.ss_flags, before.ss_flags);
    if (callers_own) {
      EXPECT_EQ(during.ss_sp, own.data());
    }
  }
  ASSERT_EQ(sigaltstack(&as_it_was, nullptr), 0);
}

TEST(Run, ALiveRunCanLeaveSignalsToTheCaller) {
  setenv("TERM", "xterm-256color", 1);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH, SIGUSR1};
  struct sigaction mine {};
  mine.sa_handler = CallersHandler;
  sigemptyset(&mine.sa_mask);
  std::vector<struct sigaction> before(std::size(signals));
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    ASSERT_EQ(sigaction(signals[i], &mine, &before[i]), 0);
  }
  sigset_t blocked, mask_before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &mask_before), 0);
  sigset_t callers_mask;
  sigprocmask(SIG_SETMASK, nullptr, &callers_mask);

  const Pty pty;
  const termios mode_before = pty.Mode();
  RunOptions options;
  options.mode = RunMode::kLive;
  options.speed = 1000;
  options.in_fd = options.out_fd = pty.terminal();
  options.handle_signals = false;
  std::vector<struct sigaction> during(std::size(signals));
  sigset_t mask_during;
  const RunResult r = kestrel::Run(options, [&] {
    Program(Ending::kReturn);
    Pause(0.1);  // a few frames written
    for (std::size_t i = 0; i < std::size(signals); ++i) sigaction(signals[i], nullptr, &during[i]);
    sigprocmask(SIG_SETMASK, nullptr, &mask_during);
  });
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  // The caller's handlers all along, and its mask as it was.
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    EXPECT_EQ(during[i].sa_handler, CallersHandler) << strsignal(signals[i]);
  }
  for (int sig = 1; sig < NSIG; ++sig) {
    EXPECT_EQ(sigismember(&mask_during, sig), sigismember(&callers_mask, sig)) << sig;
  }
  sigset_t mask_after;
  sigprocmask(SIG_SETMASK, nullptr, &mask_after);
  for (int sig = 1; sig < NSIG; ++sig) {
    EXPECT_EQ(sigismember(&mask_after, sig), sigismember(&callers_mask, sig)) << sig;
  }
  // The terminal was still taken and handed back, with the screen drawn.
  EXPECT_EQ(pty.Mode().c_lflag, mode_before.c_lflag);
  EXPECT_TRUE(pty.WaitFor("Hello"));
  EXPECT_TRUE(pty.WaitFor("\x1b[?25h"));

  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  for (std::size_t i = 0; i < std::size(signals); ++i) sigaction(signals[i], &before[i], nullptr);
}

#endif

TEST(Run, TheActiveMachineIsTheRunsAndThenTheOneBefore) {
  Machine outer, borrowed;
  UseMachine(&outer);
  Machine* seen = nullptr;
  RunOptions options;
  options.machine = &borrowed;
  EXPECT_EQ(kestrel::Run(options, [&] { seen = &ActiveMachine(); }).status, kExitEnded);
  EXPECT_EQ(seen, &borrowed);
  EXPECT_EQ(ActiveMachineOrNull(), &outer);
  // A machine of the run's own, fresh each time.
  options.machine = nullptr;
  EXPECT_EQ(kestrel::Run(options, [&] { seen = &ActiveMachine(); }).status, kExitEnded);
  EXPECT_NE(seen, &outer);
  EXPECT_EQ(ActiveMachineOrNull(), &outer);
  UseMachine(nullptr);
}

TEST(Run, ALentMachineKeepsTheHooksItsOwnerAdded) {
  Machine machine;
  int frames = 0, pauses = 0, key_waits = 0;
  const HookHandle on_frame = machine.on_frame.Add([&](std::int64_t) { ++frames; });
  const HookHandle on_pause = machine.on_pause.Add([&](std::int32_t) { ++pauses; });
  const HookHandle on_key_wait = machine.on_key_wait.Add([&] { ++key_waits; });
  const TempDir dir;
  RunOptions options;
  options.machine = &machine;
  options.keys = {keys::kEnter};
  options.record = dir.path() / "run.cast";  // the run follows the frames too
  int run_frames = 0;
  options.on_frame = [&](const Frame&, double) { ++run_frames; };
  const RunResult r = kestrel::Run(options, [] {
    Pause(1);
    while (!KeyWaiting()) {
    }
    (void)ReadKey();
  });
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  ASSERT_EQ(r.snapshots.size(), 3u);  // pause, key, end
  // The owner's hooks saw the run beside the run's own.
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(key_waits, 1);
  EXPECT_GT(frames, 50);
  EXPECT_EQ(run_frames, frames + 1);  // and the last frame at the end
  const int frames_in_run = frames;
  // The run's hooks went with it, the owner's stay: no snapshot, no key script any more.
  const MachineScope scope(machine);
  Pause(0.1);
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(key_waits, 2);
  EXPECT_GT(frames, frames_in_run);
  EXPECT_EQ(run_frames, frames_in_run + 1);
}

TEST(Run, ASecondRunOnTheSameThreadIsRefused) {
  const RunResult r = kestrel::Run({}, [] { (void)kestrel::Run({}, [] {}); });
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_NE(r.message.find("already in progress"), std::string::npos) << r.message;
  // The refusal leaves nothing behind: the next run goes ahead.
  EXPECT_EQ(kestrel::Run({}, [] {}).status, kExitEnded);
}

// Every global of the toolkit set to what no fresh toolkit holds, told apart by odd.
void SetEveryToolkitGlobal(std::int16_t odd) {
  WindowLevel = odd;
  ScreenBuffer.fill(odd);
  Windows.fill(WindowRecord{odd, odd, odd, odd, odd, odd, odd, odd});
  kestrel_internal::ThreadFrameSlots().fill(std::string(1, static_cast<char>('a' + odd % 26)));
  MenuItem.fill("item " + std::to_string(odd));
  MenuCount = MenuStart = MenuChoice = odd;
}

// The toolkit as a program finds it at its start: nothing of it set.
bool ToolkitIsFresh() {
  const WindowRecord none{};
  return WindowLevel == 0 && MenuCount == 0 && MenuStart == 0 && MenuChoice == 0 &&
         std::all_of(ScreenBuffer.begin(), ScreenBuffer.end(),
                     [](std::int16_t e) { return e == 0; }) &&
         std::all_of(Windows.begin(), Windows.end(),
                     [&](const WindowRecord& w) { return w == none; }) &&
         std::all_of(MenuItem.begin(), MenuItem.end(),
                     [](const std::string& i) { return i.empty(); }) &&
         std::all_of(kestrel_internal::ThreadFrameSlots().begin(),
                     kestrel_internal::ThreadFrameSlots().end(),
                     [](const std::string& slot) { return slot == " "; });
}

TEST(Run, EachRunStartsWithAFreshToolkitWhateverItsCallerAndTheRunBeforeLeft) {
  // A caller with every global of the toolkit set, and runs one after another ("Run again")
  // that each leave every global set otherwise: each run starts fresh, and the caller's toolkit
  // is back after each.
  SetEveryToolkitGlobal(7);
  for (std::int16_t run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    bool fresh = false;
    const RunResult r = kestrel::Run({}, [&] {
      fresh = ToolkitIsFresh();
      SetEveryToolkitGlobal(static_cast<std::int16_t>(11 + run));
    });
    EXPECT_EQ(r.status, kExitEnded) << r.message;
    EXPECT_TRUE(fresh);
    EXPECT_EQ(WindowLevel, 7);
    EXPECT_EQ(ScreenBuffer[BufferSize], 7);
    EXPECT_EQ(Windows[MaxWindows + 1].bufferStart, 7);
    EXPECT_EQ(kestrel_internal::ThreadFrameSlots()[7], "h");
    EXPECT_EQ(MenuItem[MenuCapacity], "item 7");
    EXPECT_EQ(MenuCount, 7);
    EXPECT_EQ(MenuStart, 7);
    EXPECT_EQ(MenuChoice, 7);
  }
  // The page's runs start with ResetToolkit alone.
  ResetToolkit();
  EXPECT_TRUE(ToolkitIsFresh());
}

TEST(Run, TheCallersToolkitIsBackAfterTheRunHoweverItEnds) {
  // A caller that drives the toolkit itself on its own machine, on the same thread as the runs.
  Machine own;
  const MachineScope scope(own);
  ResetToolkit();
  auto memory = own.MutableDisplayMemory();
  for (int i = 0; i < kPageBytes; i += 2) {
    memory[i] = static_cast<std::uint8_t>('a' + (i / 2) % 26);
    memory[i + 1] = static_cast<std::uint8_t>((i / 2) % 251);
  }
  const std::vector<std::uint8_t> page(memory.begin(), memory.begin() + kPageBytes);
  // Two windows with shadows, so that the records and the save buffer hold the caller's cells.
  MakeWindow(3, 5, 10, 40, fnattr(14, 1), 1, 2, 0);
  MakeWindow(6, 12, 8, 30, fnattr(15, 4), 2, 1, 0);
  MenuItem[1] = "Mine";
  MenuCount = 1;
  MenuStart = 1;
  MenuChoice = 7;
  const auto windows = Windows;
  const auto buffer = ScreenBuffer;

  struct Case {
    Ending ending;
    int status;
  };
  const Case cases[] = {{Ending::kReturn, kExitEnded},
                        {Ending::kEndProgram, kExitEnded},
                        {Ending::kScriptRunsOut, kExitScriptEnded},
                        {Ending::kThrows, kExitFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ending));
    RunOptions options;
    options.keys = {keys::kEnter};
    const RunResult r = kestrel::Run(options, [&] {
      // The run's own windows and menu, over whatever the caller left in the toolkit.
      MakeWindow(1, 1, 20, 70, fnattr(0, 7), 3, 2, 0);
      MakeWindow(2, 2, 3, 3, fnattr(0, 7), 4, 1, 0);
      MenuItem[1] = "Theirs";
      MenuCount = MenuStart = MenuChoice = 2;
      Program(c.ending);
    });
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_EQ(&ActiveMachine(), &own);
    EXPECT_EQ(WindowLevel, 2);
    EXPECT_TRUE(Windows == windows);
    EXPECT_TRUE(ScreenBuffer == buffer);
    EXPECT_EQ(MenuItem[1], "Mine");
    EXPECT_EQ(MenuCount, 1);
    EXPECT_EQ(MenuStart, 1);
    EXPECT_EQ(MenuChoice, 7);
  }
  // A run refused for its options changes nothing either.
  RunOptions wrong;
  wrong.speed = 0;
  EXPECT_EQ(kestrel::Run(wrong, [] {}).status, kExitUsage);
  EXPECT_EQ(WindowLevel, 2);

  // The caller's windows come off as they went on, cell for cell.
  RemoveWindow();
  RemoveWindow();
  EXPECT_EQ(WindowLevel, 0);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), memory.begin()));
}

TEST(Run, ToolkitCallsWithNoMachineSayHowToGetOne) {
  UseMachine(nullptr);
  try {
    QFILL(1, 1, 1, 1, 'x', 7);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::strstr(e.what(), "Run"), nullptr) << e.what();
    EXPECT_NE(std::strstr(e.what(), "UseMachine"), nullptr) << e.what();
  }
  EXPECT_THROW(Pause(1), std::logic_error);
  EXPECT_THROW((void)KeyWaiting(), std::logic_error);
}

TEST(Run, SnapshotNamesKeepSortingPastTenThousand) {
  // Kept in memory or only streamed: the same files and the same index.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "streamed");
    const TempDir dir;
    RunOptions options;
    options.keys.assign(5'000, keys::kEnter);  // a pause and a key wait each, and the last two
    options.snapshot_dir = dir.path();
    // The index names the first format's files, here as the names are renamed too.
    options.snapshot_formats = {SnapshotFormat::kBin, SnapshotFormat::kTxt};
    options.keep_snapshots = keep;
    std::vector<std::string> lines;  // each index line as it should end up
    options.on_snapshot = [&](const Snapshot& s) {
      char name[32];
      std::snprintf(name, sizeof name, "%05d.bin", s.seq);
      lines.push_back(std::to_string(s.seq) + '\t' + std::string(SnapshotEventName(s.event)) +
                      '\t' + std::to_string(s.time_us) + '\t' + std::to_string(s.ticks) + '\t' +
                      std::to_string(int{s.border}) + '\t' + name);
    };
    const RunResult r = kestrel::Run(options, [] {
      for (int n = 0;; ++n) {
        Pause(n % 3 == 0 ? 0 : 0.1);
        while (!KeyWaiting()) {
        }
        (void)ReadKey();
      }
    });
    ASSERT_EQ(r.status, kExitScriptEnded) << r.message;
    ASSERT_EQ(r.snapshots.size(), keep ? 10'002u : 0u);
    ASSERT_EQ(lines.size(), 10'002u);
    // Every name has five digits now, so that sorting by name is sorting by number.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().extension() == ".bin") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 10'002u);
    for (std::size_t i = 0; i < names.size(); ++i) {
      char want[32];
      std::snprintf(want, sizeof want, "%05d.bin", static_cast<int>(i + 1));
      ASSERT_EQ(names[i], want);
    }
    // The index names them so too, each line once, with every other column as it was taken.
    std::ifstream index(dir.path() / "index.tsv");
    std::string line;
    std::getline(index, line);
    EXPECT_EQ(line, "seq\tevent\ttime_us\tticks\tborder\tfile");
    std::size_t n = 0;
    for (; std::getline(index, line); ++n) ASSERT_EQ(line, lines.at(n));
    EXPECT_EQ(n, lines.size());
  }
}

TEST(Run, TheIndexNamesEachSnapshotByItsFirstFormat) {
  struct Case {
    std::vector<SnapshotFormat> formats;
    const char* extension;
  };
  const Case cases[] = {
      {{SnapshotFormat::kBin, SnapshotFormat::kTxt}, ".bin"},
      {{SnapshotFormat::kTxt, SnapshotFormat::kHtml, SnapshotFormat::kBin}, ".txt"},
      {{SnapshotFormat::kHtml}, ".html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const TempDir dir;
    RunOptions options;
    options.snapshot_dir = dir.path();
    options.snapshot_formats = c.formats;
    ASSERT_EQ(kestrel::Run(options, [] { Pause(0); }).status, kExitEnded);
    std::ifstream index(dir.path() / "index.tsv");
    std::string line;
    std::getline(index, line);  // the heading
    std::vector<std::string> files;
    while (std::getline(index, line)) files.push_back(line.substr(line.rfind('\t') + 1));
    EXPECT_EQ(files, (std::vector<std::string>{std::string("0001") + c.extension,
                                               std::string("0002") + c.extension}));
    for (const std::string& file : files) EXPECT_TRUE(std::filesystem::exists(dir.path() / file));
  }
}

TEST(Run, StreamedSnapshotsComeOneByOneAndAFailureInTheirCallerEndsTheRun) {
  RunOptions options;
  options.keep_snapshots = false;
  std::vector<std::pair<int, SnapshotEvent>> seen;
  options.on_snapshot = [&](const Snapshot& s) { seen.emplace_back(s.seq, s.event); };
  const RunResult r = kestrel::Run(options, [] {
    Pause(0);
    Pause(0);
  });
  EXPECT_EQ(r.status, kExitEnded);
  EXPECT_TRUE(r.snapshots.empty());
  const std::vector<std::pair<int, SnapshotEvent>> want = {
      {1, SnapshotEvent::kPause}, {2, SnapshotEvent::kPause}, {3, SnapshotEvent::kEnd}};
  EXPECT_EQ(seen, want);
  options.on_snapshot = [](const Snapshot&) { throw std::runtime_error("disk on fire"); };
  bool went_on = false;
  const RunResult failed = kestrel::Run(options, [&] {
    Pause(0);
    went_on = true;
  });
  EXPECT_EQ(failed.status, kExitFailed);
  EXPECT_EQ(failed.message, "disk on fire");
  EXPECT_FALSE(went_on);
}

// The process's resident memory, in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(RunMain, AHeadlessRunOfAHundredThousandPausesKeepsItsMemory) {
  // Each snapshot is over 4,000 bytes: kept, 100,000 of them would be 400 MB and more.
  long start = 0, end = 0;
  std::string name = "memory", headless = "--headless";
  char* argv[] = {name.data(), headless.data()};
  const int status = RunMain(2, argv, [&] {
    Pause(0);
    start = ResidentKiB();
    for (int i = 0; i < 100'000; ++i) Pause(0);
    end = ResidentKiB();
  });
  ASSERT_EQ(status, kExitEnded);
  ASSERT_GT(start, 0);
  std::printf("resident memory: %ld KiB at the start, %ld KiB after 100,000 pauses\n", start, end);
  EXPECT_LT(end - start, 32 * 1024);
}

TEST(Run, SnapshotTimesAreMachineTimeInWholeMicroseconds) {
  // A full-screen fill from time 0: 2,000 cells, one per displayed scan line, 200 lines a frame,
  // so nine frames of 238,944 master periods and 200 lines of 912: 162.9 ms until the pause.
  const RunResult r = kestrel::Run({}, [] {
    QFILL(1, 1, 25, 80, 'x', 7);
    Pause(1);
  });
  ASSERT_EQ(r.snapshots.size(), 2u);
  EXPECT_EQ(r.snapshots[0].event, SnapshotEvent::kPause);
  EXPECT_GE(r.snapshots[0].time_us, 162'800);
  EXPECT_LE(r.snapshots[0].time_us, 163'000);
  EXPECT_EQ(r.snapshots[0].ticks, 2u);  // 18.2 ticks a second
  // A pause of one second is 18 ticks: the end comes with the look that sees the 20th tick,
  // 20 x 786,432 periods and one access in: 1,098,511 us.
  EXPECT_EQ(r.snapshots[1].ticks, 20u);
  EXPECT_EQ(r.snapshots[1].time_us, 1'098'511);
}

TEST(Run, ATimeLimitEndsARunThatNeverWaitsForAKey) {
  // A program that pauses for ever: the run ends at the first frame boundary at 2.5 s.
  RunOptions options;
  options.time_limit = 2.5;
  const TempDir dir;
  options.record = dir.path() / "run.gif";
  MachineTime ended = 0;
  options.on_frame = [&](const Frame&, double seconds) {
    ended = static_cast<MachineTime>(std::llround(seconds * timing::kMasterHz));
  };
  const RunResult r = kestrel::Run(options, [] {
    QPRINT(1, 1, "looping", 7);
    for (;;) Pause(1);
  });
  EXPECT_EQ(r.status, kExitTimeLimit);
  EXPECT_EQ(r.message, "the run reached its time limit of 2.5 s of machine time");
  const MachineTime limit = 5 * timing::kMasterHz / 2;
  const MachineTime first_frame_there = (limit + cga::kFrame - 1) / cga::kFrame * cga::kFrame;
  EXPECT_GE(ended, first_frame_there);  // at the pause's first look past it
  EXPECT_LT(ended, first_frame_there + timing::kAccess);
  ASSERT_FALSE(r.snapshots.empty());
  EXPECT_EQ(r.snapshots.back().event, SnapshotEvent::kPause);
  // The recording is finished: a GIF ends with its trailer byte.
  EXPECT_EQ(ReadAll(*options.record).back(), '\x3B');
  // A run within its limit is not touched; with none a run has no limit.
  options.time_limit = 1.2;
  options.record.reset();
  EXPECT_EQ(kestrel::Run(options, [] { Pause(1); }).status, kExitEnded);
  options.time_limit.reset();
  EXPECT_EQ(kestrel::Run(options, [] { Pause(100); }).status, kExitEnded);
  // A limit of -0 is a limit of 0, and says so.
  options.time_limit = -0.0;
  EXPECT_EQ(kestrel::Run(options, [] { Pause(1); }).message,
            "the run reached its time limit of 0 s of machine time");
}

TEST(Run, KeysLeftAreTheScriptsKeysNotTypedWhenTheRunEnded) {
  const auto one_key = [] {
    while (!KeyWaiting()) {
    }
    (void)ReadKey();
  };
  struct Case {
    const char* keys;
    std::size_t left;
  };
  for (const Case& c : {Case{"esc", 0}, Case{"esc x y", 2}, Case{"esc wait:1", 0},
                        Case{"esc wait:1 x wait:2", 1}}) {
    RunOptions options;
    options.keys = ParseKeyScript(c.keys);
    const RunResult r = kestrel::Run(options, one_key);
    EXPECT_EQ(r.status, kExitEnded) << c.keys;
    EXPECT_EQ(r.keys_left, c.left) << c.keys;
  }
}

// The machine time at which a program's look first finds a key, and the run's snapshots.
struct Found {
  MachineTime at = 0;
  std::uint32_t ticks = 0;
  int looks = 0;
  std::vector<bool> blink;  // the blink phase at each frame boundary
  RunResult result;
};
Found FindKey(std::string_view keys) {
  Found f;
  RunOptions options;
  options.keys = ParseKeyScript(keys);
  options.on_frame = [&](const Frame& frame, double) { f.blink.push_back(frame.blink_on); };
  Machine machine;
  options.machine = &machine;
  f.result = kestrel::Run(options, [&] {
    Pause(1);
    do {
      ++f.looks;
    } while (!KeyWaiting());
    f.at = machine.Now();
    f.ticks = machine.TickCount();
    (void)ReadKey();
  });
  return f;
}

TEST(Run, AWaitInTheScriptLetsMachineTimePassAtTheKeyWaitBeforeTheNextKey) {
  const Found plain = FindKey("esc");
  const Found waited = FindKey("wait:5 esc");
  ASSERT_EQ(plain.result.status, kExitEnded) << plain.result.message;
  ASSERT_EQ(waited.result.status, kExitEnded) << waited.result.message;
  // The key is typed 5 s of machine time after the key wait; the program finds it with its
  // first look from then on, which costs one access.
  const MachineTime late = waited.at - plain.at;
  EXPECT_GE(late, 5 * timing::kMasterHz + timing::kAccess);
  EXPECT_LT(late, 5 * timing::kMasterHz + 2 * timing::kAccess);
  // Meanwhile the program found the buffer empty, and the ticks and the blink went on: 91
  // ticks in 5 s, and the blink phase turning every 16 frames.
  EXPECT_EQ(plain.looks, 1);
  EXPECT_GT(waited.looks, 1);
  EXPECT_EQ(waited.ticks - plain.ticks, 91u);
  EXPECT_GT(waited.blink.size(), plain.blink.size() + 290);
  EXPECT_NE(std::count(waited.blink.begin(), waited.blink.end(), false), 0);
  // One snapshot at the key wait, as without the wait.
  ASSERT_EQ(waited.result.snapshots.size(), plain.result.snapshots.size());
  EXPECT_EQ(waited.result.snapshots[1].event, SnapshotEvent::kKey);
  EXPECT_EQ(waited.result.snapshots[1].time_us, plain.result.snapshots[1].time_us);
  // Waits one after the other add up; a wait at the end of the script ends it at the next look.
  const Found twice = FindKey("wait:2 wait:3 esc");
  EXPECT_GE(twice.at - plain.at, 5 * timing::kMasterHz + timing::kAccess);
  EXPECT_LT(twice.at - plain.at, 5 * timing::kMasterHz + 2 * timing::kAccess);
  EXPECT_EQ(FindKey("wait:1").result.status, kExitScriptEnded);
}

TEST(Run, TheTypeAheadHoldsFifteenKeysNotSixteen) {
  RunOptions options;
  options.type_ahead.assign(15, keys::kEnter);
  int read = 0;
  const RunResult r = kestrel::Run(options, [&] {
    for (int i = 0; i < 15 && KeyWaiting(); ++i) read += ReadKey() == "\r";
  });
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(read, 15);
  options.type_ahead.assign(16, keys::kEnter);
  const RunResult refused = kestrel::Run(options, [] { FAIL() << "the program ran"; });
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_NE(refused.message.find("at most 15"), std::string::npos) << refused.message;
}

// RunMain's status and what it wrote to stderr and stdout, for a command line.
struct MainRun {
  int status = 0;
  std::string err, out;
};
MainRun RunMainWith(
    std::vector<std::string> args, const ProgramInfo& info,
    const std::function<void()>& program = [] {}) {
  args.insert(args.begin(), info.name);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream err, out;
  std::streambuf* was_err = std::cerr.rdbuf(err.rdbuf());
  std::streambuf* was_out = std::cout.rdbuf(out.rdbuf());
  MainRun r;
  r.status = RunMain(static_cast<int>(argv.size()), argv.data(), info,
                     [&](const std::vector<std::string>&) { program(); });
  std::cerr.rdbuf(was_err);
  std::cout.rdbuf(was_out);
  r.err = err.str();
  r.out = out.str();
  return r;
}

TEST(Run, WrongOptionsAreRefusedWithTheCommandLinesMessage) {
  const ProgramInfo info{"prog", "1.0", "a program"};
  struct Case {
    std::vector<std::string> args;  // the same mistake on the command line
    std::function<void(RunOptions&)> change;
    const char* message;
  };
  const TempDir dir;
  const Case cases[] = {
      {{"--speed", "5000"},
       [](RunOptions& o) { o.speed = 5000; },
       "--speed: 5000 is not in the range 0.1 to 1000"},
      {{"--speed", "0.05"},
       [](RunOptions& o) { o.speed = 0.05; },
       "--speed: 0.05 is not in the range 0.1 to 1000"},
      {{"--headless", "--keys", "esc", "--time-limit", "90000"},
       [](RunOptions& o) { o.time_limit = 90000; },
       "--time-limit: 90000 is not in the range 0 to 86400"},
      {{"--headless", "--keys", "esc", "--time-limit", "86400.00000000001"},
       [](RunOptions& o) { o.time_limit = std::nextafter(86400.0, 90000.0); },
       "--time-limit: 86400.00000000001 is not in the range 0 to 86400"},  // 86400 and one ulp
      {{"--headless", "--keys", "esc", "--type-ahead", "1 2 3 4 5 6 7 8 9 a b c d e f g"},
       [](RunOptions& o) { o.type_ahead.assign(16, keys::kEnter); },
       "--type-ahead holds at most 15 keys, not 16"},
      {{"--headless", "--keys", "esc", "--snapshots", ""},
       [](RunOptions& o) { o.snapshot_dir = ""; },
       "--snapshots needs a path, not an empty one"},
      {{"--headless", "--keys", "esc", "--record", ""},
       [](RunOptions& o) { o.record = ""; },
       "--record needs a path, not an empty one"},
      {{"--headless", "--keys", "esc", "--snapshots", dir.path().string(), "--aspect", "4:3"},
       [&](RunOptions& o) {
         o.snapshot_dir = dir.path();
         o.aspect = Aspect::k4x3;
       },
       "--aspect needs png in --snapshot-format or a .gif --record"},
      {{"--headless", "--keys", "esc", "--record", (dir.path() / "run.gif").string(),
        "--record-hold", "-1"},
       [&](RunOptions& o) {
         o.record = dir.path() / "run.gif";
         o.record_hold = -1;
       },
       "--record-hold: -1 is not in the range 0 to 3600"},
      {{"--headless", "--keys", "esc", "--snapshots", dir.path().string(), "--record",
        (dir.path() / "0001.bin").string()},
       [&](RunOptions& o) {
         o.snapshot_dir = dir.path();
         o.record = dir.path() / "0001.bin";
       },
       "the recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const MainRun main = RunMainWith(c.args, info);
    EXPECT_EQ(main.status, kExitUsage);
    EXPECT_EQ(main.err.rfind("prog: " + std::string(c.message), 0), 0u) << main.err;
    RunOptions options;
    options.keys = {keys::kEscape};
    c.change(options);
    const RunResult r = kestrel::Run(options, [] { ADD_FAILURE() << "the program ran"; });
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    // The same message, word for word.
    EXPECT_EQ(main.err, "prog: " + r.message + " (see --help)\n");
  }
  // Run refuses what the command line cannot even say.
  RunOptions options;
  options.speed = -3;
  EXPECT_EQ(kestrel::Run(options, [] {}).message, "--speed: -3 is not in the range 0.1 to 1000");
  options.speed = std::nan("");
  EXPECT_EQ(kestrel::Run(options, [] {}).status, kExitUsage);
  options = {};
  options.record_hold = std::nan("");
  EXPECT_EQ(kestrel::Run(options, [] {}).status, kExitUsage);
  options = {};
  options.cell_width = 10;
  EXPECT_EQ(kestrel::Run(options, [] {}).message, "--cell-width: '10' is not one of 8, 9");
  options = {};
  options.snapshot_dir = dir.path();
  options.snapshot_formats = {SnapshotFormat::kPng};
  EXPECT_EQ(kestrel::Run(options, [] {}).status, kExitUsage);
}

TEST(Run, ARecordingNamedAsAPictureIsRefusedAndOtherNamesAreRecordings) {
  const ProgramInfo info{"prog", "1.0", "a program"};
  const TempDir dir;
  struct Case {
    const char* name;
    const char* what;    // what the name is said to be: "" where it is a recording
    const char* format;  // the snapshot format the message points to
  };
  const Case cases[] = {
      {"shot.png", "a PNG picture", "png"},
      {"SHOT.PNG", "a PNG picture", "png"},
      {".png", "a PNG picture", "png"},
      {"shot.bmp", "a BMP picture", "png"},
      {"shot.jpg", "a JPEG picture", "png"},
      {"shot.Jpeg", "a JPEG picture", "png"},
      {"shot.txt", "a text snapshot", "txt"},
      {"shot.html", "an HTML snapshot", "html"},
      {"shot.htm", "an HTML snapshot", "html"},
      {"run.cast", "", ""},
      {"run.gif", "", ""},
      {"run.png.cast", "", ""},
      {"run", "", ""},
      {"run.json", "", ""},
      {"screen.bin", "", ""},  // .bin: any binary data's name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.path() / c.name;
    const MainRun main = RunMainWith({"--headless", "--keys", "esc", "--record", path.string()},
                                     info, [] { (void)ReadKeyCode(); });
    RunOptions options;
    options.keys = {keys::kEscape};
    options.record = path;
    const std::string refused = std::string(c.what).empty()
                                    ? ""
                                    : "--record: '" + path.string() + "' is " + c.what +
                                          "'s name, but a recording is a GIF (.gif) or an "
                                          "asciicast (.cast or any other name); pictures come "
                                          "from --snapshots DIR with --snapshot-format " +
                                          c.format;
    if (refused.empty()) {
      EXPECT_EQ(main.status, kExitEnded) << main.err;
      EXPECT_TRUE(std::filesystem::is_regular_file(path));
      std::filesystem::remove(path);
      continue;
    }
    EXPECT_EQ(main.status, kExitUsage);
    EXPECT_EQ(main.err, "prog: " + refused + " (see --help)\n");
    const RunResult r = kestrel::Run(options, [] { ADD_FAILURE() << "the program ran"; });
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.message, refused);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // Live, the same.
  const MainRun live = RunMainWith({"--record", (dir.path() / "shot.png").string()}, info);
  EXPECT_EQ(live.status, kExitUsage);
  EXPECT_EQ(live.err.rfind("prog: --record: '", 0), 0u) << live.err;
}

TEST(RunMain, ANumberTooCloseToZeroForADoubleIsZeroAndMessagesQuoteTheNumberGiven) {
  const ProgramInfo info{"prog", "1.0", "a program"};
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const char* const limit = "prog: the run reached its time limit of 0 s of machine time\n";
  const Case cases[] = {
      {{"--time-limit", "1e-400"}, kExitTimeLimit, limit},
      {{"--time-limit", "-1e-400"}, kExitTimeLimit, limit},
      {{"--time-limit", "-0"}, kExitTimeLimit, limit},
      {{"--time-limit", "0.0000000000000000000000000000000000000000000000000001e-300"},
       kExitTimeLimit,
       limit},
      {{"--time-limit", "1e400"},
       kExitUsage,
       "prog: --time-limit: 1e400 is not in the range 0 to 86400 (see --help)\n"},
      {{"--time-limit", "1e-99999999999999999999999"}, kExitTimeLimit, limit},
      {{"--time-limit", "1e99999999999999999999999"},
       kExitUsage,
       "prog: --time-limit: 1e99999999999999999999999 is not in the range 0 to 86400 (see "
       "--help)\n"},
      {{"--speed", "1e-400"},
       kExitUsage,
       "prog: --speed: 1e-400 is not in the range 0.1 to 1000 (see --help)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--headless", "--keys", "esc"};
    if (c.args[0] == "--speed") args.clear();
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    const MainRun r = RunMainWith(args, info, [] {
      for (;;) Pause(1);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RunMain, HelpNamesEachValueAndTheProgramsOwnArguments) {
  const MainRun help = RunMainWith({"--help"}, {"files", "1.0", "Files.", "[FOLDER]"});
  EXPECT_EQ(help.status, kExitEnded);
  EXPECT_NE(help.out.find("Usage: files [OPTIONS] [FOLDER]\n"), std::string::npos) << help.out;
  for (const char* shown :
       {"--time-limit SECONDS", "--snapshots DIR", "--record FILE", "--keys-file FILE",
        "--font FILE", "--snapshot-format LIST", "--keys SCRIPT"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  }
  EXPECT_EQ(help.out.find("TEXT"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("arguments"), std::string::npos) << help.out;
  // Which options go together is said in each option's own text, not in CLI11's lists.
  for (const char* list : {"Excludes", "Needs"}) {
    EXPECT_EQ(help.out.find(list), std::string::npos) << help.out;
  }
  EXPECT_NE(help.out.find("  --headless  "), std::string::npos) << help.out;
  const MainRun none = RunMainWith({"--help"}, {"prog", "1.0", "Prog."});
  EXPECT_NE(none.out.find("Usage: prog [OPTIONS]\n"), std::string::npos) << none.out;
}

TEST(RunMain, AHeadlessRunThatLeavesKeysUnusedSaysHowManyAndEndsWithZero) {
  const ProgramInfo info{"prog", "1.0", "a program"};
  const MainRun left = RunMainWith({"--headless", "--keys", "x y wait:1 z"}, info);
  EXPECT_EQ(left.status, kExitEnded);
  EXPECT_EQ(left.err, "prog: the program ended with 3 keys of the script unused\n");
  const MainRun none = RunMainWith({"--headless", "--keys", "wait:1"}, info);
  EXPECT_EQ(none.status, kExitEnded);
  EXPECT_EQ(none.err, "");
}

#ifndef _WIN32
// Standard input and output on a pseudo-terminal for one scope, as a program run from one has.
class OnTerminal {
 public:
  explicit OnTerminal(int terminal) : in_(::dup(0)), out_(::dup(1)) {
    std::fflush(stdout);
    ::dup2(terminal, 0);
    ::dup2(terminal, 1);
  }
  ~OnTerminal() {
    std::fflush(stdout);
    ::dup2(in_, 0);
    ::dup2(out_, 1);
    ::close(in_);
    ::close(out_);
  }

 private:
  int in_, out_;
};

// --charset and RunOptions::charset on a terminal whose locale says the other: ascii writes no
// byte above 127 (lines through the line-drawing set, é as e), utf8 writes the glyphs as UTF-8.
TEST(RunMain, TheCharsetIsTheOneAskedForWhateverTheLocaleSays) {
  setenv("TERM", "xterm-256color", 1);
  const char* before = std::getenv("LC_ALL");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  const auto program = [] { QPRINT(1, 1, "Hello \xC9\xCD\xBB \x82", 0x1E); };
  for (const bool utf8 : {false, true}) {
    for (const bool command_line : {false, true}) {
      SCOPED_TRACE(std::string(utf8 ? "utf8" : "ascii") + (command_line ? " --charset" : ""));
      setenv("LC_ALL", utf8 ? "C" : "C.UTF-8", 1);
      const Pty pty;
      int status = -1;
      if (command_line) {
        std::string args[] = {"charset", "--speed", "1000", "--charset", utf8 ? "utf8" : "ascii"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                        args[4].data()};
        const OnTerminal on(pty.terminal());
        status = RunMain(5, argv, program);
      } else {
        RunOptions options;
        options.mode = RunMode::kLive;
        options.speed = 1000;
        options.charset = utf8 ? Charset::kUtf8 : Charset::kAscii;
        options.in_fd = options.out_fd = pty.terminal();
        status = kestrel::Run(options, program).status;
      }
      EXPECT_EQ(status, kExitEnded);
      ASSERT_TRUE(pty.WaitFor("\x1b[?25h"));  // the terminal handed back: all written
      const std::string out = pty.Output();
      EXPECT_NE(out.find("Hello"), std::string::npos);
      const bool high = std::any_of(out.begin(), out.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      if (utf8) {
        EXPECT_NE(out.find("\u2554\u2550\u2557"), std::string::npos);  // ╔═╗
        EXPECT_NE(out.find("\u00e9"), std::string::npos);              // é
      } else {
        EXPECT_FALSE(high);
      }
    }
  }
  if (saved)
    setenv("LC_ALL", saved->c_str(), 1);
  else
    unsetenv("LC_ALL");
}

TEST(RunMain, TheDocumentedLimitsThemselvesAreAccepted) {
  setenv("TERM", "xterm-256color", 1);
  const std::string fifteen = "1 2 3 4 5 6 7 8 9 a b c d e f", sixteen = fifteen + " g";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--speed", "0.1"}, kExitEnded},
      {{"--speed", "1000"}, kExitEnded},
      {{"--speed", "0.0999"}, kExitUsage},
      {{"--speed", "1000.001"}, kExitUsage},
      {{"--headless", "--type-ahead", fifteen}, kExitEnded},
      {{"--headless", "--type-ahead", sixteen}, kExitUsage},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"limits"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const Pty pty;
    int status = -1, keys = 0;
    {
      const OnTerminal on(pty.terminal());
      status = RunMain(static_cast<int>(argv.size()), argv.data(), [&] {
        for (int i = 0; i < 15 && KeyWaiting(); ++i) keys += !ReadKey().empty();
      });
    }
    EXPECT_EQ(status, c.status) << c.args[0] << " " << c.args.back();
    if (status != kExitEnded) continue;
    if (c.args[0] == "--headless")
      EXPECT_EQ(keys, 15);
    else
      EXPECT_TRUE(pty.WaitFor("\x1b[?25h"));  // it ran live, and handed the terminal back
  }
}

#endif

}  // namespace
}  // namespace kestrel::test
