// Golden files in the folder the test's build names (kestrel_add_golden_test sets
// KESTREL_GOLDEN_DIR): a relative path is found and written there from any working directory,
// an absolute one is taken as it is, and ScreenMatchesIn takes the folder it is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "kestrel/testing.h"

namespace kestrel::test {
namespace {

namespace kt = kestrel::testing;
namespace fs = std::filesystem;

Snapshot Screen(std::uint8_t ch) {
  Snapshot s;
  s.cells.fill(static_cast<std::uint16_t>(0x1E00 | ch));
  s.border = 2;
  return s;
}

// Each test has a folder of its own in the build's golden folder, named after the test, so that
// tests run at once (ctest -j) never remove what another is writing.
class GoldenDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kestrel-golden-dir-XXXXXX";
    work_ = ::mkdtemp(name);
    was_ = fs::current_path();
    own_ =
        std::string("dir-test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(fs::path(KESTREL_GOLDEN_DIR) / own_);
    ::unsetenv(kt::kUpdateGoldenVariable);
  }
  void TearDown() override {
    ::unsetenv(kt::kUpdateGoldenVariable);
    fs::current_path(was_);
    fs::remove_all(work_);
    fs::remove_all(fs::path(KESTREL_GOLDEN_DIR) / own_);
  }
  fs::path work_, was_;
  fs::path own_;  // the test's folder, relative to the build's golden folder
};

TEST_F(GoldenDir, ARelativePathIsTheBuildsFolderFromAnyWorkingDirectory) {
  const Snapshot a = Screen('a');
  // Written from one working directory, into the build's folder and nowhere else.
  fs::create_directories(work_ / "one");
  fs::current_path(work_ / "one");
  ::setenv(kt::kUpdateGoldenVariable, "1", 1);
  ASSERT_TRUE(kt::ScreenMatches(a, own_ / "a.golden"));
  ::unsetenv(kt::kUpdateGoldenVariable);
  EXPECT_TRUE(fs::is_regular_file(fs::path(KESTREL_GOLDEN_DIR) / own_ / "a.golden"));
  EXPECT_TRUE(fs::is_empty(work_ / "one"));
  // Found from another, and a different screen fails naming the file where it was looked for.
  fs::current_path("/");
  EXPECT_TRUE(kt::ScreenMatches(a, own_ / "a.golden"));
  const auto differs = kt::ScreenMatches(Screen('b'), own_ / "a.golden");
  EXPECT_FALSE(differs);
  const std::string full = (fs::path(KESTREL_GOLDEN_DIR) / own_ / "a.golden").string();
  EXPECT_NE(std::string(differs.message()).find("the golden screen " + full + ": 2000 cells"),
            std::string::npos)
      << differs.message();
  const auto missing = kt::ScreenMatches(a, own_ / "none.golden");
  EXPECT_NE(std::string(missing.message())
                .find("there is no golden screen " +
                      (fs::path(KESTREL_GOLDEN_DIR) / own_ / "none.golden").string()),
            std::string::npos)
      << missing.message();
}

TEST_F(GoldenDir, ScreenMatchesInTakesARelativePathInItsFolderAndAnAbsoluteOneAsItIs) {
  const Snapshot a = Screen('a');
  fs::create_directories(work_ / "kept");
  fs::current_path(work_);
  struct Case {
    fs::path golden, folder, written;  // written: where the update puts the file
  };
  const Case cases[] = {
      {"x.golden", work_ / "kept", work_ / "kept/x.golden"},
      {work_ / "abs.golden", work_ / "kept", work_ / "abs.golden"},
      {"here.golden", {}, work_ / "here.golden"},  // no folder: the working directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden.string());
    ::setenv(kt::kUpdateGoldenVariable, "1", 1);
    ASSERT_TRUE(kt::ScreenMatchesIn(a, c.golden, c.folder));
    ::unsetenv(kt::kUpdateGoldenVariable);
    EXPECT_TRUE(fs::is_regular_file(c.written));
    fs::current_path("/");
    EXPECT_EQ(static_cast<bool>(kt::ScreenMatchesIn(a, c.golden, c.folder)),
              c.golden.is_absolute() || !c.folder.empty());
    fs::current_path(work_);
    EXPECT_TRUE(kt::ScreenMatchesIn(a, c.golden, c.folder));
  }
}

}  // namespace
}  // namespace kestrel::test
