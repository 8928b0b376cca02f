// A program's own file as users write it: standard headers beside the umbrella header and
// `using namespace kestrel;` at file scope. The C library's names must still mean what they mean
// without KESTREL (this file compiling is most of the test), and the toolkit's names, the key
// names and the runner must be reachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "kestrel/kestrel.h"

using namespace kestrel;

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
  EXPECT_EQ(signal(SIGUSR2, SIG_DFL), SIG_DFL);
  srand(1);
  (void)rand();
  EXPECT_EQ(std::min(std::string("a"), std::string("b")), "a");
  EXPECT_EQ(std::chrono::seconds(1), std::chrono::milliseconds(1000));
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
