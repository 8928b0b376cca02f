// The session core over a backend of the test's own, with a clock of its own: its waits take no
// time, so what the session does is counted per machine second (presents, polls, when a key is
// found) rather than timed. The bell, keys at frame boundaries, the resume, the start afresh
// after a stall, the idle wait and the blink check.
#include "kestrel/term/detail/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/pc/console.h"
#include "kestrel/pc/keys.h"
#include "kestrel/pc/mouse.h"
#include "kestrel/screen/screen.h"
#include "support.h"

namespace kestrel::test {
namespace {

using namespace kestrel_internal;
using namespace std::chrono_literals;
using Clock = SessionBackend::Clock;

// A backend whose wall clock moves only when the session waits (to the moment it waits for, or
// to the next thing that comes) or when a test says: keys and resumes come at the moments the
// test gives. It counts what the session does.
class FakeBackend final : public SessionBackend {
 public:
  struct Event {
    Clock::duration at;                  // since the start
    std::optional<Key> key;              // a key pressed
    Clock::duration away = {};           // resumed after this long away
    std::vector<MouseInput> mouse = {};  // mouse events
  };
  std::vector<Event> events;              // in order of at
  Clock::duration stall_at_present = {};  // the first present after stall_after takes this long
  Clock::duration stall_after = 1h;
  Clock::duration present_cost = {};      // what each present takes: a host slower than the machine
  const Machine* machine = nullptr;       // given: the machine time of each present is kept
  std::vector<Clock::duration> presents;  // when each present began
  std::vector<MachineTime> presented_at;  // and at what machine time
  int polls = 0, bells = 0;
  int waits = 0;  // polls that would block: for a moment to come, or with no limit

  Clock::time_point Now() const override { return now_; }
  Clock::duration Since() const { return now_ - start_; }

  void Present(const Frame&, bool bell) override {
    presents.push_back(Since());
    if (machine != nullptr) presented_at.push_back(machine->Now());
    bells += bell ? 1 : 0;
    now_ += present_cost;
    if (Since() >= stall_after && stall_at_present != Clock::duration{}) {
      now_ += std::exchange(stall_at_present, Clock::duration{});
    }
  }
  Input Poll(std::optional<Clock::time_point> until) override {
    ++polls;
    if (!until || *until > now_) ++waits;
    Input input;
    const bool event_first =
        next_ < events.size() && (!until || start_ + events[next_].at <= *until);
    if (!event_first) {
      if (until && *until > now_) now_ = *until;
      return input;
    }
    const Event& e = events[next_++];
    if (start_ + e.at > now_) now_ = start_ + e.at;
    if (e.key) input.keys.push_back(*e.key);
    input.mouse = e.mouse;
    if (e.away != Clock::duration{}) {
      now_ += e.away;
      input.change = Change::kResumed;
    }
    return input;
  }
  void Finish(const Frame&, bool) override {}
  void SetMouseReports(MouseReports r) override { reports.push_back(r); }
  std::vector<MouseReports> reports;  // as the session told them, in order

 private:
  Clock::time_point start_ = Clock::now();
  Clock::time_point now_ = start_;
  std::size_t next_ = 0;
};

double Seconds(MachineTime t) {
  return timing::ToSeconds(t);
}

class SessionTest : public MachineTest {
 protected:
  // Runs program in a session over backend at speed, for at most 60 s of machine time.
  void RunOn(FakeBackend& backend, const std::function<void()>& program, double speed = 1) {
    SessionOptions options;
    options.speed = speed;
    options.time_limit = 60 * timing::kMasterHz;
    Session session(machine, backend, options);
    session.Run(program);
  }
};

TEST_F(SessionTest, AKeyTheFullBufferDropsRingsTheBellOnce) {
  for (int i = 0; i < Machine::kKeyBufferSize; ++i) ASSERT_TRUE(machine.PutKey(keys::kEnter));
  FakeBackend backend;
  backend.events = {{0ms, Key::Char('x')}};  // the 16th key: dropped
  RunOn(
      backend, [] { Pause(1); }, 1000);
  EXPECT_GT(backend.presents.size(), 30u);
  EXPECT_EQ(backend.bells, 1);
}

// Mouse events go into the driver's queue: one the full queue drops rings the bell once; the
// backend is told what reports to send as the program turns the mouse on and shows its cursor.
TEST_F(SessionTest, AMouseEventTheFullQueueDropsRingsTheBellAndTheReportsFollowTheDriver) {
  FakeBackend backend;
  MouseInput click;
  click.action = MouseAction::kPress;
  click.row = 3;
  click.col = 4;
  backend.events = {
      {60ms, std::nullopt, {}, std::vector<MouseInput>(MouseDriver::kQueueSize + 1, click)}};
  RunOn(
      backend,
      [] {
        MouseReset();
        Pause(0.5);
        MouseShow();
        Pause(0.5);
        MouseDisable();
        Pause(0.5);
      },
      10);
  EXPECT_EQ(backend.bells, 1);
  EXPECT_EQ(machine.Mouse().EventsDropped(), 1u);
  EXPECT_EQ(backend.reports,
            (std::vector<MouseReports>{MouseReports::kButtons, MouseReports::kMotion,
                                       MouseReports::kOff}));
}

// A busy program that never idles still gets a key at the frame boundary after it came, at any
// speed: the session looks at every frame, also where the host cannot keep up with the machine
// (at 1000 times real time, with presents that take a millisecond) and never sleeps.
TEST_F(SessionTest, ABusyProgramGetsAKeyAtTheFrameAfterItCame) {
  for (const double speed : {1.0, 1000.0}) {
    SCOPED_TRACE(speed);
    ResetToolkit();
    FakeBackend backend;
    backend.events = {{500ms, Key::Char('k')}};
    backend.machine = &machine;
    if (speed > 1) backend.present_cost = 1ms;
    MachineTime found = 0;
    RunOn(
        backend,
        [&] {
          for (;;) {
            QATTR(1, 1, 1, 1, 7);  // drawing: not an idle look
            if (KeyWaiting()) break;
          }
          found = ActiveMachine().Now();
          (void)ReadKeyCode();
        },
        speed);
    // Found within the frame after the last one presented before the key came.
    std::size_t k = 0;
    while (k < backend.presents.size() && backend.presents[k] < 500ms) ++k;
    ASSERT_GT(k, 0u);
    EXPECT_GT(found, backend.presented_at[k - 1]);
    EXPECT_LE(found, backend.presented_at[k - 1] + 2 * cga::kFrame);
  }
}

// Away for 10 s during a key wait (the process stopped, the page hidden): back, machine time
// goes on from where it stood, not by the time away; a pause in progress lasts as long as it
// would have.
TEST_F(SessionTest, TimeAwayIsNotMachineTime) {
  FakeBackend backend;
  backend.events = {{1s, std::nullopt, 10s}, {12s, Key::Char('k')}};
  MachineTime found = 0, paused = 0;
  RunOn(backend, [&] {
    while (!KeyWaiting()) {
    }
    found = ActiveMachine().Now();
    (void)ReadKeyCode();
    const MachineTime before = ActiveMachine().Now();
    backend.events.push_back({backend.Since() + 500ms, std::nullopt, 30s});
    Pause(2);
    paused = ActiveMachine().Now() - before;
  });
  EXPECT_LT(Seconds(found), 2.5) << "the 10 s away counted";
  EXPECT_NEAR(Seconds(paused), 2.0, 0.1);
}

// Output that blocks for a second (a stalled terminal): afterwards the frames go on at the
// wall clock's pace, not as fast as possible until machine time has caught up.
TEST_F(SessionTest, AfterAStallTheFramesStartAfresh) {
  FakeBackend backend;
  backend.stall_after = 500ms;
  backend.stall_at_present = 1s;
  RunOn(backend, [] { Pause(3); });
  // The presents in the 100 ms after the stall: about 6 frames' worth.
  const auto& p = backend.presents;
  std::size_t after = 0;
  while (after < p.size() && p[after] < 1500ms) ++after;
  ASSERT_LT(after, p.size());
  std::size_t within = 0;
  for (std::size_t k = after; k < p.size() && p[k] < p[after] + 100ms; ++k) ++within;
  EXPECT_LE(within, 8u);
}

// A program waiting for a key, or for the mouse in a loop of its own, with a screen that does
// not change sleeps: a handful of waits in 10 s, not one a frame. With a blinking cell it wakes
// at each blink phase (every 16 frames) and no more. (The frames it sleeps through are passed at
// once when it wakes.)
TEST_F(SessionTest, AnIdleKeyOrMouseWaitWakesOnlyForAChangeOrABlink) {
  MouseInput click;
  click.action = MouseAction::kPress;
  click.row = 3;
  click.col = 4;
  for (const bool mouse : {false, true}) {
    for (const bool blinking : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mouse " << mouse << " blinking " << blinking);
      ResetToolkit();
      FakeBackend backend;
      if (mouse) {
        backend.events = {{10s, std::nullopt, {}, {click}}};
      } else {
        backend.events = {{10s, Key::Char('k')}};
      }
      MachineTime start = 0, found = 0;
      RunOn(backend, [&] {
        start = ActiveMachine().Now();
        if (mouse) MouseReset();
        QFILL(1, 1, 1, 5, 'a', blinking ? 0x84 : 0x04);
        if (mouse) {
          // Bounded: looks that never wait end the loop at once and fail the case.
          for (int i = 0; i < 1'000'000 && MouseStatus().buttons == 0 && !MouseEventWaiting();
               ++i) {
          }
        } else {
          while (!KeyWaiting()) {
          }
          (void)ReadKeyCode();
        }
        found = ActiveMachine().Now();
      });
      const double phases = 10.0 / Seconds(16 * cga::kFrame);  // about 37
      EXPECT_NEAR(backend.waits, blinking ? phases : 0, 4);
      EXPECT_NEAR(Seconds(found - start), 10.0, 0.1);  // found as it came
    }
  }
}

// Whether a frame shows a cell that would look different in the other half of the blink cycle.
TEST(BlinkCheck, ACellBlinksWhenItsInkShowsAndBlinkIsOn) {
  struct Case {
    std::uint8_t glyph, attr;
    bool blink_enabled, shown;
  };
  for (const Case& c : {Case{'A', 0x84, true, true},     // dark ink
                        Case{'A', 0x8F, true, true},     // bright ink
                        Case{'A', 0xF0, true, true},     // black ink on light grey
                        Case{'A', 0x04, true, false},    // no blink bit
                        Case{'A', 0x0C, true, false},    // bit 3 alone is brightness
                        Case{'A', 0x84, false, false},   // blink switched off: a bright background
                        Case{' ', 0x84, true, false},    // a blank
                        Case{0, 0x84, true, false},      // code 0 shows blank
                        Case{255, 0x84, true, false},    // so does 255
                        Case{'A', 0xC4, true, false},    // ink the background's colour
                        Case{'A', 0xCC, true, true}}) {  // bright ink on its dark colour
    Frame frame;
    frame.cells.fill(0x0720);
    frame.cells[1000] = static_cast<std::uint16_t>(c.attr << 8 | c.glyph);
    frame.blink_enabled = c.blink_enabled;
    EXPECT_EQ(BlinkingCellShown(frame), c.shown)
        << "glyph " << int{c.glyph} << " attribute " << std::hex << int{c.attr};
  }
}

}  // namespace
}  // namespace kestrel::test
