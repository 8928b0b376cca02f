// End to end on the headless machine: the tour, the menus, the pauses, the save buffer, the
// random draws and the final screen.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "demo/demo.h"
#include "kestrel/pc/console.h"
#include "kestrel/run/keyscript.h"
#include "kestrel/run/run.h"
#include "kestrel/screen/int16.h"
#include "support.h"

namespace kestrel::test {
namespace {

// A whole run of the program on a key script, on a machine lent to the run, which stays for a
// look afterwards.
struct TourRun {
  Machine machine;
  std::vector<Snapshot> snapshots;
  bool ended = false;
  int deepest_element = -1;  // the last ScreenBuffer element holding saved cells, at any pause

  explicit TourRun(std::string_view keys, std::string_view type_ahead = "") {
    // The machine's owner watches the save buffer at every pause, through the run.
    const HookHandle depth = machine.on_pause.Add([this](std::int32_t) {
      const WindowRecord& w = TopWindow();
      const SavedArea a = SavedAreaOf(w.row, w.col, w.rows, w.cols, w.shadow);
      if (WindowLevel > 0)
        deepest_element = std::max(deepest_element, w.bufferStart + a.rows * a.cols - 1);
    });
    RunOptions options;
    options.machine = &machine;
    options.keys = ParseKeyScript(keys);
    options.type_ahead = ParseKeys(type_ahead);
    const RunResult r = kestrel::Run(options, demo::RunDemo);
    EXPECT_TRUE(r.status == kExitEnded || r.status == kExitScriptEnded) << r.message;
    ended = r.status == kExitEnded;
    snapshots = r.snapshots;
  }

  std::vector<const Snapshot*> Events(SnapshotEvent event) const {
    std::vector<const Snapshot*> out;
    for (const Snapshot& s : snapshots) {
      if (s.event == event) out.push_back(&s);
    }
    return out;
  }
};

std::uint8_t CharOf(const Snapshot& s, int row, int col) {
  return kestrel::CharOf(s.cells, row, col);
}
std::uint8_t AttrOf(const Snapshot& s, int row, int col) {
  return kestrel::AttrOf(s.cells, row, col);
}
std::string TextOf(const Snapshot& s, int row, int col, int len) {
  std::string t;
  for (int i = 0; i < len; ++i) t += static_cast<char>(CharOf(s, row, col + i));
  return t;
}
// The row of the menu window whose interior carries the bar (attribute 112), or 0.
int BarRow(const Snapshot& s, int first_row, int last_row, int col) {
  for (int r = first_row; r <= last_row; ++r) {
    if (AttrOf(s, r, col) == 112) return r;
  }
  return 0;
}

class Sections : public MachineTest {
 protected:
  // True when every cell outside rows r1..r2, columns c1..c2 is the plain fill (blank, 23).
  bool PlainOutside(int r1 = 0, int r2 = -1, int c1 = 0, int c2 = -1) {
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        if (r >= r1 && r <= r2 && c >= c1 && c <= c2) continue;
        if (machine.CellAt(r, c) != 0x1720) {
          ADD_FAILURE() << "cell " << r << "," << c;
          return false;
        }
      }
    }
    return true;
  }
};

TEST_F(Sections, EachSectionLeavesThePlainFillOutsideTheCommentaryWindow) {
  demo::StartUp();
  EXPECT_EQ(machine.Border(), 1);
  EXPECT_TRUE(PlainOutside());
  // No pause: the fill's 2,000 cells on 200 displayed lines a frame are all the time it took.
  EXPECT_GT(machine.Now(), 9 * cga::kFrame);
  EXPECT_LT(machine.Now(), 10 * cga::kFrame);
  demo::RandomWindows();
  EXPECT_EQ(WindowLevel, 0);
  EXPECT_TRUE(PlainOutside());
  demo::TitleAndCredits();
  EXPECT_EQ(WindowLevel, 0);
  EXPECT_TRUE(PlainOutside());
  demo::PanelsFramesAndColours();
  EXPECT_EQ(WindowLevel, 1);
  EXPECT_TRUE(PlainOutside(9, 16, 16, 67));
  EXPECT_EQ(Text(10, 18, 41), "The frame itself can be in any one of the");
  demo::ShadowsTitlesAndZooming();
  EXPECT_EQ(WindowLevel, 1);
  EXPECT_TRUE(PlainOutside(9, 16, 16, 67));
  EXPECT_EQ(Text(12, 32, 21), "Windows can be zoomed");
  EXPECT_EQ(machine.Border(), 1);
}

TEST(Tour, SnapshotTimesAndTicksAgree) {
  TourRun run("esc");
  // Every snapshot's tick count is its time at 18.2065 ticks a second.
  for (const Snapshot& s : run.snapshots) {
    const double ticks = static_cast<double>(s.time_us) * timing::kTicksPerSecond / 1e6;
    EXPECT_NEAR(static_cast<double>(s.ticks), ticks, 1.0) << "snapshot " << s.seq;
  }
  EXPECT_NEAR(static_cast<double>(run.snapshots.back().time_us), 126.9e6, 0.1e6);
}

TEST(Tour, PausesBeforeTheMainMenuAddUpTo2109Ticks) {
  TourRun run("esc");
  ASSERT_TRUE(run.ended);
  int ticks_before_menu = 0, pauses_before_menu = 0, all_ticks = 0;
  bool menu_reached = false;
  for (const Snapshot& s : run.snapshots) {
    if (s.event == SnapshotEvent::kKey) menu_reached = true;
    if (s.event != SnapshotEvent::kPause) continue;
    all_ticks += s.pause_ticks;
    if (!menu_reached) {
      ticks_before_menu += s.pause_ticks;
      ++pauses_before_menu;
    }
  }
  EXPECT_EQ(ticks_before_menu, 2109);
  EXPECT_EQ(pauses_before_menu, 60);
  EXPECT_EQ(all_ticks, 2200);
  EXPECT_EQ(run.Events(SnapshotEvent::kKey).size(), 1u);
  // The clock has counted the pauses and the drawing time on top.
  EXPECT_GT(run.Events(SnapshotEvent::kKey)[0]->ticks, 2109u);
}

TEST(Tour, SaveBufferIsDeepestAtTheBlinkingColourWindow) {
  TourRun run("esc");
  EXPECT_EQ(run.deepest_element, 7976);
}

TEST(Tour, OpeningAndColourWindowsFollowTheRandomSequence) {
  TourRun run("esc");
  std::mt19937 reference;
  auto draw = [&] {
    const std::uint64_t a = reference() >> 5, b = reference() >> 6;
    return static_cast<double>(a * 67108864 + b) / 9007199254740992.0;
  };
  // The 29th window of the first pass, on top when the pass pauses: draws 113 to 116.
  for (int i = 0; i < 4 * 28; ++i) draw();
  const int col = RoundHalfEven(69 * draw()), row = RoundHalfEven(19 * draw());
  const int fg = RoundHalfEven(14 * draw()), bg = RoundHalfEven(6 * draw());
  const Snapshot& pass1 = *run.Events(SnapshotEvent::kPause)[0];
  EXPECT_EQ(pass1.pause_ticks, 18);
  EXPECT_EQ(CharOf(pass1, 1 + row, 1 + col), 0xC9);
  EXPECT_EQ(AttrOf(pass1, 1 + row, 1 + col), fnattr(I16(1 + fg), I16(1 + bg)));
  EXPECT_EQ(TextOf(pass1, 3 + row, 3 + col, 6), "WINDOW");
  // The colour windows take the next draws, column first: colour 0 uses draws 349 and 350 and
  // is on top at the first half-second pause.
  for (int i = 4 * 29; i < 348; ++i) draw();
  const int ccol = RoundHalfEven(50 * draw()), crow = RoundHalfEven(12 * draw());
  const Snapshot* colour0 = nullptr;
  for (const Snapshot& s : run.snapshots) {
    if (s.event == SnapshotEvent::kPause && s.pause_ticks == 9) {
      colour0 = &s;
      break;
    }
  }
  ASSERT_NE(colour0, nullptr);
  const int r = 1 + crow, c = 1 + ccol;
  EXPECT_EQ(CharOf(*colour0, r, c), 0xD5);  // frame style 4 corner
  EXPECT_EQ(AttrOf(*colour0, r, c), 80);    // black on magenta
  EXPECT_EQ(TextOf(*colour0, r, c + 6, 12), "[ Color: 0 ]");
  EXPECT_EQ(AttrOf(*colour0, r + 1, c + 25), 0);  // the right shadow
}

TEST(Tour, MainMenuLayoutAtTheFirstKeyWait) {
  TourRun run("esc");
  const Snapshot& menu = *run.Events(SnapshotEvent::kKey)[0];
  EXPECT_EQ(menu.border, 7);
  const std::vector<std::string> golden = {
      "╔════════════[ MAIN MENU ]═════════════╗", "║             Pop Screen 1             ║",
      "║             Pop Screen 2             ║", "║             Pop Screen 3             ║",
      "║           Second Menu Demo           ║", "║                 Exit                 ║",
      "╚══════════════════════════════════════╝",
  };
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Cp437StringToUtf8(TextOf(menu, 5 + i, 20, 40)), golden[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(TextOf(menu, 5, 33, 13), "[ MAIN MENU ]");
  for (int c = 21; c <= 58; ++c) EXPECT_EQ(AttrOf(menu, 6, c), 112);
  EXPECT_EQ(AttrOf(menu, 7, 21), 31);
  EXPECT_EQ(AttrOf(menu, 6, 60), 0);   // right shadow
  EXPECT_EQ(AttrOf(menu, 12, 22), 0);  // bottom shadow
  EXPECT_EQ(AttrOf(menu, 12, 21), 112);
  EXPECT_EQ(AttrOf(menu, 1, 1), 112);
}

TEST(Tour, SelectionWindowsAndTheBarAfterThem) {
  TourRun run("down enter space down enter esc esc");
  const auto keys = run.Events(SnapshotEvent::kKey);
  ASSERT_EQ(keys.size(), 7u);
  const Snapshot& selection = *keys[2];
  EXPECT_EQ(TextOf(selection, 8, 32, 15), "[ SELECTION 2 ]");
  EXPECT_EQ(TextOf(selection, 10, 29, 23), "This is selection no. 2");
  EXPECT_EQ(TextOf(selection, 11, 22, 37), "Press enter to return to main menu...");
  EXPECT_EQ(AttrOf(selection, 10, 29), 48);
  EXPECT_EQ(AttrOf(selection, 9, 8), 0);      // left shadow
  EXPECT_EQ(BarRow(*keys[3], 6, 10, 21), 7);  // back on "Pop Screen 2"
  EXPECT_EQ(BarRow(*keys[4], 6, 10, 21), 8);
  EXPECT_EQ(TextOf(*keys[5], 10, 29, 23), "This is selection no. 3");
  EXPECT_EQ(AttrOf(*keys[5], 11, 22), 94);
  EXPECT_TRUE(run.ended);
}

TEST(Tour, PopScreenOnePromptIsBrightWhiteOnBrown) {
  TourRun run("enter x esc");
  const Snapshot& s = *run.Events(SnapshotEvent::kKey)[1];
  EXPECT_EQ(TextOf(s, 8, 32, 15), "[ SELECTION 1 ]");
  EXPECT_EQ(AttrOf(s, 10, 29), 96);
  EXPECT_EQ(AttrOf(s, 11, 22), 111);
}

TEST(Tour, SecondMenuPositionsAndTheBarOnLeavingAndReEntering) {
  TourRun run("up up enter enter x esc enter up esc esc");
  const auto keys = run.Events(SnapshotEvent::kKey);
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(BarRow(*keys[2], 6, 10, 21), 9);  // on "Second Menu Demo"
  const Snapshot& second = *keys[3];
  EXPECT_EQ(TextOf(second, 7, 34, 20), "[ SECOND MENU DEMO ]");
  EXPECT_EQ(TextOf(second, 8, 39, 12), "Pop Screen 1");
  EXPECT_EQ(TextOf(second, 10, 39, 12), "Pop Screen 3");
  EXPECT_EQ(TextOf(second, 11, 43, 4), "Exit");
  EXPECT_EQ(BarRow(second, 8, 11, 26), 10);  // opens on "Pop Screen 3"
  for (int c = 26; c <= 63; ++c) EXPECT_EQ(AttrOf(second, 10, c), 112);
  EXPECT_EQ(AttrOf(second, 8, 26), 46);
  // Its shadow on the right: two columns beside it from its second row, a row below it from its
  // third column; the main menu beside its left edge untouched.
  for (int r = 8; r <= 13; ++r) {
    EXPECT_EQ(AttrOf(second, r, 65), 0) << r;
    EXPECT_EQ(AttrOf(second, r, 66), 0) << r;
  }
  for (int c = 27; c <= 66; ++c) EXPECT_EQ(AttrOf(second, 13, c), 0) << c;
  EXPECT_EQ(AttrOf(second, 7, 65), AttrOf(*keys[2], 7, 65));  // its first row casts none
  for (int r = 8; r <= 11; ++r) EXPECT_EQ(AttrOf(second, r, 24), fnattr(15, 1)) << r;
  // "enter" opened selection 3 from the second menu: three windows, the prompt unchanged.
  EXPECT_EQ(TextOf(*keys[4], 11, 22, 37), "Press enter to return to main menu...");
  EXPECT_EQ(BarRow(*keys[5], 8, 11, 26), 10);  // back in the second menu, on the choice
  // Escape left the second menu: the main menu's bar is on "Second Menu Demo" again.
  EXPECT_EQ(BarRow(*keys[6], 6, 10, 21), 9);
  EXPECT_EQ(TextOf(*keys[6], 7, 34, 20), "Pop Screen 2        ");  // the second menu is gone
  // Re-entered: on "Pop Screen 3" once more; "up" moves it to 2; Escape back to the main menu.
  EXPECT_EQ(BarRow(*keys[7], 8, 11, 26), 10);
  EXPECT_EQ(BarRow(*keys[8], 8, 11, 26), 9);
  EXPECT_EQ(BarRow(*keys[9], 6, 10, 21), 9);
  EXPECT_TRUE(run.ended);
}

TEST(Tour, AKeyTypedAheadReachesTheFirstMenu) {
  TourRun run("esc", "down");
  const Snapshot& menu = *run.Events(SnapshotEvent::kKey)[0];
  EXPECT_EQ(BarRow(menu, 6, 10, 21), 7);
}

TEST(Tour, TheEnd) {
  TourRun run("down down down down enter");  // "Exit"
  ASSERT_TRUE(run.ended);
  const Snapshot& end = run.snapshots.back();
  EXPECT_EQ(end.event, SnapshotEvent::kEnd);
  EXPECT_EQ(end.border, 0);
  for (std::size_t i = 0; i < end.cells.size(); ++i) {
    ASSERT_EQ(end.cells[i], 31 << 8 | ' ');
  }
  EXPECT_EQ(run.machine.text.row, 13);
  EXPECT_EQ(run.machine.text.col, 1);
  // The closing message stood for five seconds, with the border blue.
  const Snapshot& closing = run.snapshots[run.snapshots.size() - 2];
  EXPECT_EQ(closing.event, SnapshotEvent::kPause);
  EXPECT_EQ(closing.pause_ticks, 91);
  EXPECT_EQ(closing.border, 1);
  EXPECT_EQ(TextOf(closing, 10, 18, 44), "Please see the source code and documentation");
  EXPECT_EQ(AttrOf(closing, 10, 18), 112);
  EXPECT_EQ(AttrOf(closing, 1, 1), 31);
}

TEST(Tour, TheOpeningNeverCoversRow25) {
  TourRun run("esc");
  // Snapshots 1 to 8: the three passes and the five title pauses.
  for (int seq = 1; seq <= 8; ++seq) {
    const Snapshot& s = run.snapshots[static_cast<std::size_t>(seq - 1)];
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(CharOf(s, 25, c), ' ') << "snapshot " << seq;
      ASSERT_EQ(AttrOf(s, 25, c), 23) << "snapshot " << seq;
    }
  }
}

TEST(Tour, EachRemovedLevelBringsBackTheScreenFromBeforeItOpened) {
  TourRun run("esc");
  // The pauses of the stacked levels: 52 after the third narration, 53 to 55 with one, two and
  // three levels open, 56 "Now to go back", 57 to 59 after each removal.
  const auto& s = run.snapshots;
  ASSERT_EQ(s[51].pause_ticks, 91);     // the five-second pause of the narration
  EXPECT_EQ(s[56].cells, s[53].cells);  // level 3 gone: as level 2 stood
  EXPECT_EQ(s[57].cells, s[52].cells);  // level 2 gone: as level 1 stood
  EXPECT_EQ(s[58].cells, s[51].cells);  // level 1 gone: the narration untouched
  EXPECT_EQ(s[58].pause_ticks, 36);
}

TEST(Tour, AKeyTypedBeforeASelectionWindowClosesItAtOnce) {
  TourRun run("esc", "enter x");
  const auto keys = run.Events(SnapshotEvent::kKey);
  ASSERT_EQ(keys.size(), 1u);                                 // no wait in the selection window
  EXPECT_EQ(BarRow(*keys[0], 6, 10, 21), 6);                  // back on "Pop Screen 1"
  EXPECT_EQ(TextOf(*keys[0], 8, 32, 15), "  Pop Screen 3 ");  // no selection title there
}

TEST(Tour, AScriptThatRunsOutStopsAtTheKeyWait) {
  TourRun run("down");
  EXPECT_FALSE(run.ended);
  EXPECT_EQ(run.Events(SnapshotEvent::kKey).size(), 2u);
  EXPECT_EQ(run.snapshots.back().event, SnapshotEvent::kKey);
}

TEST(Tour, EveryRunGivesTheSameSnapshots) {
  TourRun a("enter space esc");
  TourRun b("enter space esc");
  ASSERT_EQ(a.snapshots.size(), b.snapshots.size());
  for (std::size_t i = 0; i < a.snapshots.size(); ++i) {
    EXPECT_EQ(a.snapshots[i].cells, b.snapshots[i].cells);
    EXPECT_EQ(a.snapshots[i].time_us, b.snapshots[i].time_us);
  }
}

TEST(Tour, InstantPaceShowsTheSameScreensAtEveryKeyWaitSooner) {
  const auto run = [](Pace pace) {
    RunOptions options;
    options.pace = pace;
    options.keys = ParseKeyScript("down enter space down down enter x esc esc");
    return kestrel::Run(options, demo::RunDemo);
  };
  const RunResult adapter = run(Pace::kAdapter);
  const RunResult instant = run(Pace::kInstant);
  ASSERT_EQ(adapter.status, kExitEnded);
  ASSERT_EQ(instant.status, kExitEnded);
  ASSERT_EQ(adapter.snapshots.size(), instant.snapshots.size());
  int key_waits = 0;
  for (std::size_t i = 0; i < adapter.snapshots.size(); ++i) {
    const Snapshot &a = adapter.snapshots[i], &b = instant.snapshots[i];
    ASSERT_EQ(a.event, b.event) << i;
    if (a.event != SnapshotEvent::kKey && a.event != SnapshotEvent::kEnd) continue;
    ++key_waits;
    EXPECT_EQ(a.cells, b.cells) << "snapshot " << a.seq;
    EXPECT_EQ(a.border, b.border) << "snapshot " << a.seq;
  }
  EXPECT_EQ(key_waits, 10);
  // Only the pauses take time: the tour is over seconds sooner without the drawing.
  EXPECT_LT(instant.snapshots.back().time_us + 5'000'000, adapter.snapshots.back().time_us);
}

// The tour as last reviewed: for one run through the tour and both menus, every snapshot's
// event, time, ticks, border and a hash of its 2,000 cells, in tests/golden/tour.tsv. It catches
// any change to what the tour shows, where it shows it, and when.
constexpr const char* kGoldenScript = "up up enter enter x esc esc";

std::uint64_t HashOf(const ScreenCells& cells) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits
  for (const std::uint16_t cell : cells) {
    for (const int shift : {0, 8}) {
      h ^= static_cast<std::uint8_t>(cell >> shift);
      h *= 1099511628211ull;
    }
  }
  return h;
}

std::string GoldenLine(const Snapshot& s) {
  char line[128];
  std::snprintf(line, sizeof line, "%d\t%s\t%lld\t%u\t%d\t%016llx", s.seq,
                std::string(SnapshotEventName(s.event)).c_str(), static_cast<long long>(s.time_us),
                s.ticks, int{s.border}, static_cast<unsigned long long>(HashOf(s.cells)));
  return line;
}

TEST(Tour, MatchesItsGoldenTable) {
  const std::filesystem::path golden = std::filesystem::path(KESTREL_GOLDEN_DIR) / "tour.tsv";
  TourRun run(kGoldenScript);
  ASSERT_TRUE(run.ended);
  if (std::getenv("KESTREL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream out(golden);
    out << "# seq\tevent\ttime_us\tticks\tborder\tcells (FNV-1a)   keys: " << kGoldenScript << '\n';
    for (const Snapshot& s : run.snapshots) out << GoldenLine(s) << '\n';
    GTEST_SKIP() << "wrote " << golden;
  }
  std::ifstream in(golden);
  ASSERT_TRUE(in) << "cannot read " << golden;
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') want.push_back(line);
  }
  int differ = 0;
  for (std::size_t i = 0; i < std::max(want.size(), run.snapshots.size()); ++i) {
    const std::string got = i < run.snapshots.size() ? GoldenLine(run.snapshots[i]) : "(none)";
    const std::string expected = i < want.size() ? want[i] : "(none)";
    if (got != expected) {
      ++differ;
      ADD_FAILURE() << "snapshot " << i + 1 << " of the tour differs from tests/golden/tour.tsv\n"
                    << "  was: " << expected << "\n  now: " << got;
    }
  }
  if (differ > 0) {
    ADD_FAILURE() << differ << " of the tour's screens changed. The table holds the tour as last "
                  << "reviewed: a change you did not mean to make to what the tour shows, where "
                  << "or when, is a fault in your change, so find and fix it. Only if the change "
                  << "is intended: KESTREL_UPDATE_GOLDEN=1 "
                  << "build/default/tests/"
                  << "kestrel-demo-tests --gtest_filter=Tour.MatchesItsGoldenTable, review the "
                  << "rows that changed, run make docs, and commit all of it.";
  }
}

}  // namespace
}  // namespace kestrel::test
