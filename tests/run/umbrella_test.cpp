// A program's own file as users write it: standard headers beside the umbrella header and
// `using namespace kestrel;` at file scope. The C library's names must still mean what they mean
// without KESTREL, a program's own names must not clash with any of the libraries' inner ones
// (this file compiling is most of the test), and the toolkit's names, the key names and the
// runner must be reachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "kestrel/kestrel.h"

using namespace kestrel;

// A program's own names at file scope, as common as they are in programs: each is used
// unqualified below, where a name of the same spelling that the umbrella brought into scope
// (an inner namespace, the session core, the terminal writer, the output files, the cell runs,
// the zoom's boxes...) would make the use ambiguous.
namespace detail {
int x = 1;
}  // namespace detail
struct Session {
  int id = 2;
};
struct Governor {
  double speed = 1.0;
};
struct ScreenWriter {
  std::string bytes = "ok";
};
struct TerminalCapabilities {
  bool colour = true;
};
struct OutputFile {
  std::string_view name = "out.txt";
};
struct CellRun {
  int count = 3;
};
struct InputParser {
  int pending = 0;
};
struct SessionBackend {
  int frames = 4;
};
struct Layout {
  int columns = 80;
};
struct Box {
  int width = 5;
};
struct Display {
  int lines = 25;
};
enum class LineDrawing { kAscii, kBoxes };
int SelectDisplay() {
  return 7;
}
int ZoomSteps() {
  return 6;
}

namespace {

TEST(Umbrella, StandardNamesStayTheirOwnBesideUsingNamespaceKestrel) {
  const clock_t started = clock();
  EXPECT_GE(clock(), started);
  EXPECT_GT(time(nullptr), 0);
  EXPECT_EQ(abs(-3), 3);
  EXPECT_EQ(sqrt(16.0), 4.0);
  EXPECT_EQ(floor(2.5), 2.0);
  EXPECT_EQ(round(2.5), 3.0);
  char text[8];
  EXPECT_EQ(snprintf(text, sizeof text, "%d", 42), 2);
  EXPECT_EQ(signal(SIGTERM, SIG_DFL), SIG_DFL);
  srand(1);
  (void)rand();
  EXPECT_EQ(std::min(std::string("a"), std::string("b")), "a");
  EXPECT_EQ(std::chrono::seconds(1), std::chrono::milliseconds(1000));
}

TEST(Umbrella, AProgramsOwnNamesAreItsOwnBesideUsingNamespaceKestrel) {
  EXPECT_EQ(detail::x, 1);
  EXPECT_EQ(Session{}.id, 2);
  EXPECT_EQ(Governor{}.speed, 1.0);
  EXPECT_EQ(ScreenWriter{}.bytes, "ok");
  EXPECT_TRUE(TerminalCapabilities{}.colour);
  EXPECT_EQ(OutputFile{}.name, "out.txt");
  EXPECT_EQ(CellRun{}.count, 3);
  EXPECT_EQ(InputParser{}.pending, 0);
  EXPECT_EQ(SessionBackend{}.frames, 4);
  EXPECT_EQ(Layout{}.columns, 80);
  EXPECT_EQ(Box{}.width, 5);
  EXPECT_EQ(Display{}.lines, 25);
  EXPECT_NE(LineDrawing::kAscii, LineDrawing::kBoxes);
  EXPECT_EQ(SelectDisplay(), 7);
  EXPECT_EQ(ZoomSteps(), 6);
}

TEST(Umbrella, ReachesTheToolkitTheKeyNamesAndTheRunner) {
  RunOptions options;
  options.keys = {keys::kDown, keys::kEnter};
  std::optional<Key> first, second;
  const RunResult r = kestrel::Run(options, [&] {
    MakeWindow(5, 20, 5, 20, fnattr(15, 1), 2, 0, 0);
    while (!KeyWaiting()) {
    }
    first = ReadKeyCode();
    while (!KeyWaiting()) {
    }
    second = ReadKeyCode();
    ResetToolkit();
  });
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(first, keys::kDown);
  EXPECT_EQ(second, keys::kEnter);
}

}  // namespace
