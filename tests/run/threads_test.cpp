// Four programs on four threads at once, each through kestrel::Run: every one must see exactly
// what it sees when it runs alone, and be told what it is told alone, since the machine and the
// toolkit's state (window stack, save buffer, records, frame slots, menu globals, the focus)
// belong to the run on its own thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "kestrel/kestrel.h"

namespace kestrel::test {
namespace {

// What one run of a program saw: the values it read back from the toolkit's globals, and how
// the run ended with its screens.
struct Seen {
  std::vector<int> values;
  int status = -1;
  std::string message;
  std::vector<Snapshot> snapshots;
  std::vector<std::string> heard;  // the announcements, with their machine times
};

struct Program {
  const char* name;
  std::vector<Key> keys;
  std::function<void(std::vector<int>&)> body;
};

// Ten windows on the stack and off again, 200 times, reading the stack back after each step.
// Each program gives its windows their own places, sizes, styles and shadows.
void Stack(std::vector<int>& seen, int base) {
  for (int round = 0; round < 200; ++round) {
    for (int i = 1; i <= 10; ++i) {
      MakeWindow(I16(1 + (base + i) % 12), I16(1 + (base * 7 + i * 5) % 50),
                 I16(3 + (base + i) % 6), I16(5 + (base * 3 + i) % 20),
                 fnattr(I16((base + i) % 16), I16(base % 8)), I16((base + i) % 6),
                 I16((base + round + i) % 3), 0);
      if (i % 4 == base % 4) TitleWindow(I16(1 + (i + base) % 6), "T");
      seen.push_back(WindowLevel);
      seen.push_back(TopWindow().row);
      seen.push_back(TopWindow().cols);
      seen.push_back(Windows[static_cast<std::size_t>(WindowLevel) + 1].bufferStart);
      seen.push_back(ScreenBuffer[static_cast<std::size_t>(TopWindow().bufferStart)]);
    }
    if (round % 50 == 0) Pause(0);  // a snapshot of the full stack now and then
    while (WindowLevel > 0) {
      RemoveWindow();
      seen.push_back(WindowLevel);
    }
  }
}

// Menus of the program's own items, one after the other, each choice read back.
void Menus(std::vector<int>& seen) {
  MakeWindow(3, 20, 8, 30, fnattr(15, 1), 2, 2, 0);
  for (int round = 0; round < 40; ++round) {
    MenuCount = I16(2 + round % 5);
    for (int i = 1; i <= MenuCount; ++i)
      MenuItem[static_cast<std::size_t>(i)] = std::string(1, 'a' + i);
    MenuStart = I16(1 + round % MenuCount);
    MenuChoice = 0;
    MakeMenu();
    seen.push_back(MenuChoice);
    seen.push_back(MenuCount);
    seen.push_back(MenuItem[1][0]);
  }
}

std::vector<Key> MenuKeys() {
  std::vector<Key> keys;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < round % 4; ++i) keys.push_back(round % 3 == 0 ? keys::kUp : keys::kDown);
    keys.push_back(round % 7 == 6 ? keys::kEscape : keys::kEnter);
  }
  return keys;
}

std::vector<Program> Programs() {
  return {
      {"stack 1", {}, [](std::vector<int>& seen) { Stack(seen, 1); }},
      {"stack 2", {}, [](std::vector<int>& seen) { Stack(seen, 6); }},
      {"menus", MenuKeys(), Menus},
      // The whole tour, the main menu, the second menu and a selection window in it.
      {"demo",
       {keys::kDown, keys::kEnter, Key::Char('x'), keys::kUp, keys::kEnter, keys::kUp, keys::kEnter,
        keys::kEnter, Key::Char('x'), keys::kEscape, keys::kEscape},
       [](std::vector<int>&) { demo::RunDemo(); }},  // ends with EndProgram: its screens tell
  };
}

Seen RunOne(const Program& p) {
  Seen seen;
  RunOptions options;
  options.keys = p.keys;
  options.on_announce = [&](const std::string& text, double seconds) {
    seen.heard.push_back(std::to_string(seconds) + " " + text);
  };
  const RunResult r = kestrel::Run(options, [&] { p.body(seen.values); });
  seen.status = r.status;
  seen.message = r.message;
  seen.snapshots = r.snapshots;
  return seen;
}

void ExpectSame(const Seen& alone, const Seen& together, const std::string& name) {
  EXPECT_EQ(together.status, alone.status) << name << ": " << together.message;
  EXPECT_EQ(together.message, alone.message) << name;
  EXPECT_EQ(together.values, alone.values) << name;
  EXPECT_EQ(together.heard, alone.heard) << name;
  ASSERT_EQ(together.snapshots.size(), alone.snapshots.size()) << name;
  for (std::size_t i = 0; i < alone.snapshots.size(); ++i) {
    const Snapshot& a = alone.snapshots[i];
    const Snapshot& t = together.snapshots[i];
    EXPECT_TRUE(t.event == a.event && t.time_us == a.time_us && t.ticks == a.ticks &&
                t.border == a.border && t.cells == a.cells)
        << name << ": snapshot " << a.seq;
  }
}

TEST(RunsOnThreads, FourProgramsAtOnceEachSeeWhatTheySeeAlone) {
  const std::vector<Program> programs = Programs();
  std::vector<Seen> alone;
  for (const Program& p : programs) {
    alone.push_back(RunOne(p));
    ASSERT_EQ(alone.back().status, kExitEnded) << p.name << ": " << alone.back().message;
    ASSERT_GT(alone.back().values.size() + alone.back().snapshots.size(), 1u) << p.name;
  }
  // Each thread runs one program and then the next one's: the second run on a thread starts
  // from a fresh toolkit whatever the first left behind.
  std::vector<Seen> first(programs.size()), second(programs.size());
  // The threads start together once all are there, at a mutex and a condition variable: the
  // Windows build's test once ran into its timeout under wine, and std::latch's waiting there
  // is the least tried part of it.
  std::mutex gate;
  std::condition_variable opened;
  std::size_t arrived = 0;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(gate);
        if (++arrived == programs.size()) opened.notify_all();
        opened.wait(lock, [&] { return arrived == programs.size(); });
      }
      first[i] = RunOne(programs[i]);
      second[i] = RunOne(programs[(i + 1) % programs.size()]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    ExpectSame(alone[i], first[i], programs[i].name);
    const std::size_t next = (i + 1) % programs.size();
    ExpectSame(alone[next], second[i],
               std::string(programs[next].name) + " (second on its thread)");
  }
}

}  // namespace
}  // namespace kestrel::test
