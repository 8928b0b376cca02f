// What a screen reader is told through whole runs: one announcement each time the focus
// changed (the menu's highlighted item with its place and its window's title, or the top
// window's title and text), at the program's waits; nothing for a key or a wait that changes
// nothing, nor for a window's frame; and the --announce file with each announcement's machine
// time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "kestrel/kestrel.h"
#include "kestrel/window/detail/focus.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

struct Heard {
  std::vector<std::string> texts;
  std::vector<double> seconds;
  RunResult result;
};

// The announcements of a headless run of program with the key script keys.
Heard Announced(const std::function<void()>& program, std::string_view keys) {
  RunOptions options;
  options.keys = ParseKeyScript(keys);
  Heard heard;
  options.on_announce = [&](const std::string& text, double seconds) {
    heard.texts.push_back(text);
    heard.seconds.push_back(seconds);
  };
  heard.result = kestrel::Run(options, program);
  return heard;
}

const std::string kItem1 = "Pop Screen 1, 1 of 5, MAIN MENU";
const std::string kItem2 = "Pop Screen 2, 2 of 5, MAIN MENU";
const std::string kItem3 = "Pop Screen 3, 3 of 5, MAIN MENU";
const std::string kItem4 = "Second Menu Demo, 4 of 5, MAIN MENU";
const std::string kItem5 = "Exit, 5 of 5, MAIN MENU";
// The closing message, 105 characters, cut after the last word that leaves room for "…".
const std::string kClosing =
    "Please see the source code and documentation for how to create and use menu\u2026";
std::string Selection(int n) {
  return "SELECTION " + std::to_string(n) + ", This is selection no. " + std::to_string(n) +
         " Press enter to return to main menu...";
}

TEST(Announce, TheDemosMenusAreHeardOnceForEachMove) {
  struct Case {
    const char* keys;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"esc", {kItem1, kClosing}},
      {"down esc", {kItem1, kItem2, kClosing}},  // one Down, one announcement
      {"down,down,down,down,down esc", {kItem1, kItem2, kItem3, kItem4, kItem5, kItem1, kClosing}},
      {"up esc", {kItem1, kItem5, kClosing}},
      {"8 2 2 esc", {kItem1, kItem5, kItem1, kItem2, kClosing}},  // the digits as the arrows
      // Keys that move nothing and time passing at the menu: nothing more is said.
      {"x wait:2 f1 space wait:1 esc", {kItem1, kClosing}},
      // A selection window by its title and text; back in the menu, the item again.
      {"down enter space esc", {kItem1, kItem2, Selection(2), kItem2, kClosing}},
      // A click chooses at once: the window is heard, not the item the bar passed over.
      {"click:8,30 space esc", {kItem1, Selection(3), kItem3, kClosing}},
      {"wheel:down wheel:down esc", {kItem1, kItem2, kItem3, kClosing}},
      // The second menu, with its own title and count; Escape brings the main menu's item back.
      {"down,down,down enter up esc esc",
       {kItem1, kItem2, kItem3, kItem4, "Pop Screen 3, 3 of 4, SECOND MENU DEMO",
        "Pop Screen 2, 2 of 4, SECOND MENU DEMO", kItem4, kClosing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const Heard heard = Announced(demo::MainMenuDemo, c.keys);
    EXPECT_EQ(heard.result.status, kExitEnded) << heard.result.message;
    EXPECT_EQ(heard.texts, c.heard);
  }
}

TEST(Announce, WindowsAreHeardByTheirTitlesAndTextsNeverTheirFrames) {
  struct Case {
    const char* what;
    std::function<void()> program;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"a window with no title and no text is not heard",
       [] {
         MakeWindow(5, 10, 8, 30, fnattr(15, 1), 2, 2, 1);
         Pause(1);
       },
       {}},
      {"its title alone, without the brackets",
       [] {
         MakeWindow(5, 10, 8, 30, fnattr(15, 1), 3, 1, 0);
         TitleWindow(2, "[ SELECTION 1 ]");
         Pause(1);
       },
       {"SELECTION 1"}},
      {"title and text, however written inside the frame; lines and blanks left out",
       [] {
         MakeWindow(3, 5, 9, 50, fnattr(0, 7), 1, 0, 0);
         TitleWindow(5, " Notes ");
         PrtWindow(1, 2, "First   line");
         QPRINT(5, 7, "\xC4\xC4\xC4\xC4 drawn \xB0\xB1\xDB", fnattr(0, 7));  // lines, shades
         PrtCWindow(4, "Caf\x82 au lait");                                   // code page 437
         Pause(0.5);
       },
       {"Notes, First line drawn Caf\u00e9 au lait"}},
      {"a window without a frame is read to its edges",
       [] {
         MakeWindow(2, 2, 3, 20, fnattr(1, 2), 0, 0, 0);
         PrtWindow(0, 0, "edge");
         Pause(0.5);
       },
       {"edge"}},
      {"changes between two waits are heard once, as they end",
       [] {
         MakeWindow(2, 2, 10, 40, fnattr(1, 2), 2, 0, 0);
         TitleWindow(2, "[ One ]");
         MakeWindow(4, 4, 10, 40, fnattr(1, 3), 2, 0, 0);
         TitleWindow(2, "[ Two ]");
         PrtCWindow(2, "first");
         ClearWindow();
         PrtCWindow(3, "second");
         Pause(1);
         Pause(1);  // nothing changed since
       },
       {"Two, second"}},
      {"a removed window gives the focus back to the one below",
       [] {
         MakeWindow(2, 2, 10, 40, fnattr(1, 2), 2, 0, 0);
         TitleWindow(1, "[ Below ]");
         PrtWindow(2, 2, "under");
         Pause(0.5);
         MakeWindow(4, 4, 5, 20, fnattr(1, 3), 2, 0, 0);
         TitleWindow(2, "[ Above ]");
         Pause(0.5);
         RemoveWindow();
         Pause(0.5);
         RemoveWindow();
         Pause(0.5);  // no window: nothing to say
       },
       {"Below, under", "Above", "Below, under"}},
      {"the same words for a new window are heard again",
       [] {
         for (int i = 0; i < 2; ++i) {
           MakeWindow(5, 5, 5, 20, fnattr(1, 3), 2, 0, 0);
           PrtCWindow(2, "WINDOW");
           Pause(0.5);
           RemoveWindow();
         }
       },
       {"WINDOW", "WINDOW"}},
      {"a long text is cut at a blank to 80 characters",
       [] {
         MakeWindow(2, 1, 6, 80, fnattr(1, 3), 2, 0, 0);
         TitleWindow(2, "[ Long ]");
         PrtWindow(1, 1, "one two three four five six seven eight nine ten eleven twelve");
         PrtWindow(2, 1, "thirteen fourteen fifteen");
         Pause(0.5);
       },
       {"Long, one two three four five six seven eight nine ten eleven twelve thirteen\u2026"}},
      {"a menu with no title: its item and place; the end tells the last change",
       [] {
         MakeWindow(5, 10, 5, 20, fnattr(15, 1), 1, 0, 0);
         MenuItem[1] = "  One";
         MenuItem[2] = "Two";
         MenuCount = 2;
         MenuChoice = 0;
         MakeMenu();
         PrtCWindow(3, "Done");
       },
       {"One, 1 of 2", "Two, 2 of 2", "One Two Done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Heard heard = Announced(c.program, "down enter");
    EXPECT_EQ(heard.result.status, kExitEnded) << heard.result.message;
    EXPECT_EQ(heard.texts, c.heard);
    for (const std::string& text : heard.texts) {
      EXPECT_LE(static_cast<int>(Cp437(text).size()), 80) << text;
    }
  }
}

TEST(Announce, TheFocusBelongsToTheRunAndTheCallersComesBackAfterIt) {
  // A caller that drives the toolkit itself, with a change of its own not yet told.
  Machine own;
  const MachineScope scope(own);
  ResetToolkit();
  MakeWindow(3, 5, 10, 40, fnattr(14, 1), 1, 2, 0);
  TitleWindow(2, "[ Mine ]");
  const Heard heard = Announced(
      [] {
        MakeWindow(1, 1, 5, 20, fnattr(0, 7), 2, 0, 0);
        Pause(0);
        RemoveWindow();
        Pause(0);  // no window of the run's own: nothing, whatever the caller has
      },
      "");
  EXPECT_EQ(heard.result.status, kExitEnded) << heard.result.message;
  EXPECT_EQ(heard.texts, std::vector<std::string>{});
  // The caller's focus as it was, its change still to tell, once.
  EXPECT_EQ(kestrel_internal::TakeAnnouncement(own), "Mine");
  EXPECT_EQ(kestrel_internal::TakeAnnouncement(own), std::nullopt);
  ResetToolkit();
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/kestrel-announce-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Announce, TheFileHasALineForEachAtTheMachineTimeOfItsWait) {
  const TempDir dir;
  const fs::path file = dir.path() / "heard.tsv";
  std::ofstream(file) << std::string(10000, 'x');  // a longer file before: none of it stays
  RunOptions options;
  options.keys = ParseKeyScript("down enter space esc");
  options.announce = file;
  std::vector<std::string> texts;
  options.on_announce = [&](const std::string& text, double) { texts.push_back(text); };
  const RunResult r = kestrel::Run(options, demo::MainMenuDemo);
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  // Each of the menu's announcements comes at a key wait, at the time of its "key" snapshot;
  // the selection window's too; the closing message at the start of the pause after the last.
  std::vector<std::int64_t> times;
  for (const Snapshot& s : r.snapshots) {
    if (s.event == SnapshotEvent::kKey) times.push_back(s.time_us);
  }
  ASSERT_EQ(times.size(), 4u);
  for (const Snapshot& s : r.snapshots) {
    if (s.event == SnapshotEvent::kPause && s.time_us > times.back()) {
      times.push_back(s.time_us);
      break;
    }
  }
  ASSERT_EQ(texts.size(), 5u);
  std::string want;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%06lld",
                  static_cast<long long>(times[i] / 1'000'000),
                  static_cast<long long>(times[i] % 1'000'000));
    want += std::string(seconds) + "\t" + texts[i] + "\n";
  }
  EXPECT_EQ(ReadAll(file), want);
  EXPECT_EQ(texts[2], Selection(2));
}

// A run whose announcements cannot be written to path: it ends before the program starts, with
// status 1 and a message that names the file and the reason (the system's words for it).
void RefusedAt(const fs::path& path, const char* reason) {
  SCOPED_TRACE(path.string());
  RunOptions options;
  options.keys = ParseKeyScript("esc");
  options.announce = path;
  bool ran = false;
  const RunResult r = kestrel::Run(options, [&] { ran = true; });
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_EQ(r.message.rfind("cannot write " + path.string() + ": ", 0), 0u) << r.message;
#ifndef _WIN32
  EXPECT_EQ(r.message, "cannot write " + path.string() + ": " + reason);
#else
  (void)reason;
#endif
  EXPECT_FALSE(ran);
}

TEST(Announce, AFileThatCannotBeWrittenEndsTheRunNamingIt) {
  const TempDir dir;
  RefusedAt(dir.path() / "missing" / "heard.tsv", "No such file or directory");
  RefusedAt(dir.path(), "Is a directory");
  // The listener's own failure ends the run as the program's would.
  RunOptions options;
  options.keys = ParseKeyScript("esc");
  options.on_announce = [](const std::string&, double) {
    throw std::runtime_error("the listener left");
  };
  const RunResult r = kestrel::Run(options, demo::MainMenuDemo);
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_EQ(r.message, "the listener left");
}

TEST(Announce, ALinkAtThePathIsNeverWrittenThrough) {
  const TempDir dir;
  const fs::path target = dir.path() / "precious";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir.path() / "link.tsv");
  RefusedAt(dir.path() / "link.tsv", "Too many levels of symbolic links");
  EXPECT_EQ(ReadAll(target), "keep");
}

TEST(Announce, NothingOfARunChangesWithAListener) {
  // The same snapshots, at the same times, with announcements taken or not.
  RunOptions plain;
  plain.keys = ParseKeyScript("down enter space down,down,down enter x esc esc");
  RunOptions heard = plain;
  int told = 0;
  heard.on_announce = [&](const std::string&, double) { ++told; };
  const RunResult a = kestrel::Run(plain, demo::RunDemo);
  const RunResult b = kestrel::Run(heard, demo::RunDemo);
  ASSERT_EQ(a.status, kExitEnded) << a.message;
  ASSERT_EQ(b.status, kExitEnded) << b.message;
  EXPECT_GT(told, 60);
  ASSERT_EQ(a.snapshots.size(), b.snapshots.size());
  for (std::size_t i = 0; i < a.snapshots.size(); ++i) {
    EXPECT_EQ(a.snapshots[i].time_us, b.snapshots[i].time_us) << i;
    EXPECT_TRUE(a.snapshots[i].cells == b.snapshots[i].cells) << i;
  }
}

}  // namespace
}  // namespace kestrel::test
