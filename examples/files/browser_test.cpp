// The file browser's screens, checked headless: kestrel::Run with a key script, and the cells
// of the snapshot taken at each key wait. Copy this pattern to test a program of your own.
#include "browser.h"

#include <gtest/gtest.h>
#include <kestrel/kestrel.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The text of len cells of a snapshot from (row, col) on.
std::string TextAt(const kestrel::Snapshot& s, int row, int col, int len) {
  std::string text;
  for (int i = 0; i < len; ++i) text += static_cast<char>(kestrel::CharOf(s.cells, row, col + i));
  return text;
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/files-test-XXXXXX";
    folder_ = ::mkdtemp(name);
    std::ofstream(folder_ / "alpha.txt") << "first line of alpha\nsecond line\n";
    std::ofstream(folder_ / "beta.txt") << "beta\tbegins here\n";
    std::filesystem::create_directory(folder_ / "a-folder");  // not listed
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The run's snapshots for a key script.
  kestrel::RunResult Browse(const std::string& keys) {
    kestrel::RunOptions options;
    options.keys = kestrel::ParseKeyScript(keys);
    return kestrel::Run(options, [&] { files::Browse(folder_); });
  }

  std::filesystem::path folder_;
};

TEST_F(Browser, TheMenuListsTheFilesWithTheBarOnTheFirst) {
  const kestrel::RunResult r = Browse("esc");
  ASSERT_EQ(r.status, kestrel::kExitEnded) << r.message;
  const kestrel::Snapshot& menu = r.snapshots.front();  // the first key wait
  ASSERT_EQ(menu.event, "key");
  EXPECT_EQ(TextAt(menu, 4, 5, 11), " alpha.txt ");
  EXPECT_EQ(TextAt(menu, 5, 5, 11), " beta.txt  ");
  EXPECT_EQ(kestrel::AttrOf(menu.cells, 4, 8), 112);  // the bar
  EXPECT_EQ(kestrel::AttrOf(menu.cells, 5, 8), kestrel::fnattr(0, 7));
  EXPECT_EQ(r.snapshots.back().event, "end");
}

TEST_F(Browser, EnterShowsTheChosenFileAndEscapeGoesBack) {
  const kestrel::RunResult r = Browse("down enter esc esc");
  ASSERT_EQ(r.status, kestrel::kExitEnded) << r.message;
  ASSERT_GE(r.snapshots.size(), 3u);
  const kestrel::Snapshot& shown = r.snapshots[2];  // after Down, Enter
  EXPECT_EQ(TextAt(shown, 4, 22, 17), "beta begins here ");
  EXPECT_NE(TextAt(shown, 3, 20, 58).find(" beta.txt "), std::string::npos);
  const kestrel::Snapshot& back = r.snapshots[3];  // Escape: the menu again, bar on beta
  EXPECT_EQ(kestrel::AttrOf(back.cells, 5, 8), 112);
  EXPECT_EQ(kestrel::CharOf(back.cells, 4, 23), kestrel::CharOf(r.snapshots[0].cells, 4, 23));
}

}  // namespace
