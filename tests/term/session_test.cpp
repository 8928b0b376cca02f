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

// The session core is the libraries' own, not the API: its names are looked for in the one inner
// namespace too.
using namespace kestrel_internal;

// Shows nothing; hands out the input it is given once; waits as asked.
class RecordingBackend final : public SessionBackend {
 public:
  std::string input;
  int presents = 0, bells = 0;

  void Present(const Frame&, bool bell) override {
    ++presents;
    bells += bell ? 1 : 0;
  }
  std::size_t ReadInput(char* buffer, std::size_t room) override {
    const std::size_t n = std::min(room, input.size());
    input.copy(buffer, n);
    input.erase(0, n);
    return n;
  }
  void Wait(std::optional<Clock::time_point> until) override {
    if (until) std::this_thread::sleep_until(*until);
  }
  Change TakeChange() override { return Change::kNone; }
  bool Held() override { return false; }
  void Finish(const Frame&) override {}
};

class SessionTest : public MachineTest {};

TEST_F(SessionTest, AKeyTheFullBufferDropsRingsTheBellOnce) {
  for (int i = 0; i < Machine::kKeyBufferSize; ++i) ASSERT_TRUE(machine.PutKey(keys::kEnter));
  RecordingBackend backend;
  backend.input = "x";  // the 16th key: dropped
  SessionOptions options;
  options.speed = 1000;
  Session session(machine, &backend, options);
  session.Run([] { Pause(1); });  // 18 ticks: about 60 frames presented
  EXPECT_GT(backend.presents, 30);
  EXPECT_EQ(backend.bells, 1);
}

}  // namespace
}  // namespace kestrel::test
