// The session core over a backend of the test's own: what it is shown and when the bell rings.
#include "kestrel/term/detail/session.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kestrel/pc/console.h"
#include "kestrel/pc/keys.h"
#include "support.h"

namespace kestrel::test {
namespace {

// Shows nothing; hands out the keys it is given at its first poll; waits as asked.
class RecordingBackend final : public SessionBackend {
 public:
  std::vector<Key> keys;
  int presents = 0, bells = 0;

  void Present(const Frame&, bool bell) override {
    ++presents;
    bells += bell ? 1 : 0;
  }
  Input Poll(std::optional<Clock::time_point> until) override {
    if (keys.empty() && until) std::this_thread::sleep_until(*until);
    Input input;
    input.keys = std::move(keys);
    keys.clear();
    return input;
  }
  void Finish(const Frame&, bool) override {}
};

class SessionTest : public MachineTest {};

TEST_F(SessionTest, AKeyTheFullBufferDropsRingsTheBellOnce) {
  for (int i = 0; i < Machine::kKeyBufferSize; ++i) ASSERT_TRUE(machine.PutKey(keys::kEnter));
  RecordingBackend backend;
  backend.keys = {Key::Char('x')};  // the 16th key: dropped
  SessionOptions options;
  options.speed = 1000;
  Session session(machine, backend, options);
  session.Run([] { Pause(1); });  // 18 ticks: about 60 frames presented
  EXPECT_GT(backend.presents, 30);
  EXPECT_EQ(backend.bells, 1);
}

}  // namespace
}  // namespace kestrel::test
