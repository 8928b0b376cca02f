// The file browser's screens, checked headless: kestrel::Run with a key script, and the snapshot
// taken at each key wait compared with a golden screen kept in golden/ (KESTREL_UPDATE_GOLDEN=1
// writes them again) or read as text. The golden paths are relative: kestrel_add_golden_test in
// CMakeLists.txt names this folder as where they are, so they are found while the test stands
// in a temporary folder of its own. Copy this pattern to test a program of your own.
#include "browser.h"

#include <gtest/gtest.h>
#include <kestrel/kestrel.h>
#include <kestrel/testing.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

using kestrel::testing::RectText;
using kestrel::testing::ScreenMatches;

class Browser : public ::testing::Test {
 protected:
  // A folder "sample" with two files and a folder in it, in a temporary folder that is the
  // current one, so that the screens name it the same on every machine.
  void SetUp() override {
    // A name of its own: several runs of the test may be going on at once.
    std::random_device random;
    do {
      work_ = std::filesystem::temp_directory_path() / ("files-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(work_));
    was_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);
    std::filesystem::create_directory("sample");
    std::ofstream("sample/alpha.txt") << "first line of alpha\nsecond line\n";
    std::ofstream("sample/beta.txt") << "beta\tbegins here\n";
    std::filesystem::create_directory("sample/a-folder");  // not listed
  }
  void TearDown() override {
    std::filesystem::current_path(was_);
    std::filesystem::remove_all(work_);
  }

  // The run for a key script. A time limit makes a program that loops without a key wait end.
  kestrel::RunResult Browse(const std::string& keys) {
    kestrel::RunOptions options;
    options.keys = kestrel::ParseKeyScript(keys);
    return kestrel::Run(options, [] { files::Browse("sample"); });
  }

  std::filesystem::path work_, was_;
};

TEST_F(Browser, TheMenuListsTheFilesWithTheBarOnTheFirst) {
  const kestrel::RunResult r = Browse("esc");
  ASSERT_EQ(r.status, kestrel::kExitEnded) << r.message;
  ASSERT_EQ(r.snapshots.size(), 2u);
  const kestrel::Snapshot& menu = r.snapshots.front();  // the first key wait
  ASSERT_EQ(menu.event, kestrel::SnapshotEvent::kKey);
  EXPECT_TRUE(ScreenMatches(menu, "golden/menu.golden"));
  EXPECT_EQ(RectText(menu, 4, 5, 2, 11), " alpha.txt \n beta.txt  ");
  EXPECT_EQ(r.snapshots.back().event, kestrel::SnapshotEvent::kEnd);
}

TEST_F(Browser, EnterShowsTheChosenFileAndEscapeGoesBack) {
  const kestrel::RunResult r = Browse("down enter esc esc");
  ASSERT_EQ(r.status, kestrel::kExitEnded) << r.message;
  ASSERT_EQ(r.snapshots.size(), 5u);
  const kestrel::Snapshot& shown = r.snapshots[2];  // after Down, Enter: the file
  EXPECT_TRUE(ScreenMatches(shown, "golden/beta-shown.golden"));
  EXPECT_EQ(RectText(shown, 4, 22, 1, 17), "beta begins here ");
  const kestrel::Snapshot& back = r.snapshots[3];  // Escape: the menu again, bar on beta
  EXPECT_EQ(kestrel::AttrOf(back.cells, 5, 8), 112);
  EXPECT_EQ(RectText(back, 4, 5, 1, 11), RectText(r.snapshots[0], 4, 5, 1, 11));
}

}  // namespace
