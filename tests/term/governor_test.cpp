// The governor's plans, with the wall clock given: when a frame sleeps, when it starts afresh,
// what an idle wait sleeps until and shows, and where the machine resumes, at speeds 0.5, 1 and
// 20. The expected times come from the adapter's frame (238,944 periods of 14,318,160 Hz,
// 16,688.18 us) and the blink phase (16 frames).
#include "kestrel/term/detail/governor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace kestrel::test {
namespace {

// The governor is the libraries' own, not the API: its names are looked for in the one inner
// namespace too.
using namespace kestrel_internal;

using Clock = Governor::Clock;
using Woke = Governor::Woke;

constexpr MachineTime kFrame = 238'944;  // one frame in master periods
constexpr MachineTime kLine = 912;       // one scan line
const Clock::time_point kStart = Clock::time_point{} + std::chrono::seconds(1000);

double UsAfterStart(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(t - kStart).count();
}
Clock::time_point AtUs(double us) {
  return kStart +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(us));
}

TEST(Governor, FrameWaits) {
  struct Case {
    double speed;
    MachineTime frame_time;
    double now_us;                      // the wall clock, after machine time 0 stood for kStart
    MachineTime passed_until;           // frames up to here follow an idle wait (-1: none)
    std::optional<double> sleep_until;  // in us after kStart
    bool start_afresh;
  };
  const Case cases[] = {
      {1, kFrame, 0, -1, 16'688.178, false},    // ahead: sleeps one frame
      {0.5, kFrame, 0, -1, 33'376.356, false},  // half speed: twice as long
      {20, kFrame, 0, -1, 834.409, false},      // 20 times as fast
      {1, 60 * kFrame, 1'000'000, -1, 1'001'290.669, false},
      {1, 6 * kFrame, 0, -1, 100'129.067, false},
      {1, kFrame, 100'000, -1, std::nullopt, false},   // behind by 83 ms: no sleep, no catch-up
      {1, kFrame, 300'000, -1, std::nullopt, true},    // behind by 283 ms: starts afresh
      {20, kFrame, 251'000, -1, std::nullopt, true},   // behind by 250.2 ms: starts afresh
      {20, kFrame, 250'500, -1, std::nullopt, false},  // behind by 249.7 ms: lets it be
      {1, 5 * kFrame, 0, 5 * kFrame, std::nullopt, false},  // passed after an idle wait
      {1, 6 * kFrame, 0, 5 * kFrame, 100'129.067, false},   // the first frame after that
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", frame time " << c.frame_time
                                    << ", now " << c.now_us << " us");
    Governor g(c.speed);
    g.Rebase(0, kStart);
    if (c.passed_until >= 0) g.PassUntil(c.passed_until);
    const Governor::FrameStep step = g.PlanFrame(c.frame_time, AtUs(c.now_us));
    ASSERT_EQ(step.sleep_until.has_value(), c.sleep_until.has_value());
    if (c.sleep_until) {
      EXPECT_NEAR(UsAfterStart(*step.sleep_until), *c.sleep_until, 0.002);
    }
    EXPECT_EQ(step.start_afresh, c.start_afresh);
  }
}

TEST(Governor, IdleWaitsAndResumes) {
  constexpr MachineTime kNextLook = 4 * kFrame + 14;  // the first look after frame 4 began
  struct Case {
    const char* what;
    double speed;
    MachineTime now;
    MachineTime next_look;
    bool changed, blinking;
    std::optional<MachineTime> wake_at;  // the plan
    bool present;
    Woke woke;       // how the wait ended
    double wall_us;  // the wall clock then, after machine time 0 stood for kStart
    MachineTime resume;
  };
  const Case cases[] = {
      {"a change mid-picture is shown when the beam ends the picture", 1, 3 * kFrame + 10 * kLine,
       kNextLook, true, false, 3 * kFrame + 200 * kLine, true, Woke::kDeadline, 0,
       3 * kFrame + 200 * kLine},
      {"a change in the blanking is shown at the next frame", 1, 3 * kFrame + 210 * kLine,
       kNextLook, true, false, kNextLook, false, Woke::kDeadline, 70'000, 1'002'271},
      {"a blinking cell wakes it at the blink phase's turn", 20, 20 * kFrame, kNextLook, false,
       true, 32 * kFrame, false, Woke::kDeadline, 0, 32 * kFrame},
      {"a blink wake-up that comes late resumes at the wall", 0.5, 20 * kFrame, kNextLook, false,
       true, 32 * kFrame, false, Woke::kDeadline, 2'000'000, 14'318'160},
      {"nothing to show: only a key wakes it, at its arrival", 0.5, 2 * kFrame, kNextLook, false,
       false, std::nullopt, false, Woke::kKeys, 500'000, 3'579'540},
      {"a key never takes machine time back", 20, 2 * kFrame, kNextLook, false, false, std::nullopt,
       false, Woke::kKeys, 0, 2 * kFrame},
      {"a signal resumes at the wall", 20, 2 * kFrame, kNextLook, false, false, std::nullopt, false,
       Woke::kSignal, 10'000, 2'863'632},
      {"a signal resumes no earlier than the next look", 1, 2 * kFrame, kNextLook, false, false,
       std::nullopt, false, Woke::kSignal, 0, kNextLook},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Governor g(c.speed);
    g.Rebase(0, kStart);
    const Governor::IdlePlan plan = Governor::PlanIdle(c.now, c.next_look, c.changed, c.blinking);
    EXPECT_EQ(plan.wake_at, c.wake_at);
    EXPECT_EQ(plan.present, c.present);
    EXPECT_EQ(g.ResumeAt(c.woke, c.now, c.next_look, plan, AtUs(c.wall_us)), c.resume);
  }
}

}  // namespace
}  // namespace kestrel::test
