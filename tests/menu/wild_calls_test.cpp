// Random sequences of toolkit calls with wild arguments: no crash, no undefined behaviour (the
// sanitizer build runs this too), not one byte written outside the screen page or the
// toolkit's tables, and what a screen reader is told short and on the page.
#include <algorithm>
#include <array>
#include <functional>
#include <random>

#include "kestrel/menu/menu.h"
#include "kestrel/menu/toolkit.h"
#include "kestrel/pc/console.h"
#include "kestrel/screen/screen.h"
#include "kestrel/window/detail/focus.h"
#include "support.h"

namespace kestrel::test {
namespace {

// One generator picks both the calls and their arguments, and its fixed seed makes a failing
// sequence repeat in the same build. C++ leaves open the order in which the arguments of one call
// are evaluated, so another compiler may draw a different sequence.
class WildCalls : public MachineTest {
 protected:
  std::mt19937 rng{20261220};

  // Seven draws in ten give -5 to 90, around the edges of an 80 by 25 page; two give -120 to 120;
  // the last picks from the ends of the 16-bit range and values near a byte's limits.
  std::int16_t Wild() {
    const unsigned kind = rng() % 10;
    if (kind < 7) return static_cast<std::int16_t>(static_cast<int>(rng() % 96) - 5);
    if (kind < 9) return static_cast<std::int16_t>(static_cast<int>(rng() % 241) - 120);
    const std::int16_t extremes[] = {-32768, 32767, -1, 0, 255, 256};
    return extremes[rng() % 6];
  }
  // A count for a rectangle: wild, but never two huge sides at once (that only costs time).
  std::pair<std::int16_t, std::int16_t> Size() {
    std::int16_t rows = Wild(), cols = Wild();
    // The absolute value is taken as an int, so -32768 counts as 32768 without overflow. Only the
    // columns are drawn again, to 0 to 89; the rows stay huge.
    if (std::abs(rows) > 120 && std::abs(cols) > 120) cols = static_cast<std::int16_t>(rng() % 90);
    return {rows, cols};
  }
  // One text in twenty has 40,000 bytes, more than a 16-bit signed length can hold (32,767); the
  // others have 0 to 119. Bytes take any value, so zeros, control codes and ill-formed UTF-8
  // occur.
  std::string Text() {
    const unsigned kind = rng() % 20;
    std::size_t n = kind == 0 ? 40'000 : rng() % 120;
    std::string s(n, ' ');
    for (char& c : s) c = static_cast<char>(rng() % 256);
    return s;
  }
  // The buffer is shared by the save and restore cases over a whole sequence, so a restore may
  // come before any save or name a rectangle of another size.
  void OneCall(std::vector<std::int16_t>& run) {
    const auto [rows, cols] = Size();
    switch (rng() % 16) {
      case 0:
        QPRINT(Wild(), Wild(), Text(), Wild());
        break;
      case 1:
        QPRINTC(Wild(), Wild(), Wild(), Text(), Wild());
        break;
      case 2:
        QFILL(Wild(), Wild(), rows, cols, Wild(), Wild());
        break;
      case 3:
        QATTR(Wild(), Wild(), rows, cols, Wild());
        break;
      case 4:
        QSAVE(Wild(), Wild(), rows, cols, run);
        break;
      case 5:
        QREST(Wild(), Wild(), rows, cols, run);
        break;
      case 6:
      case 7:
        // The remainder keeps the sign of its left side, so these last two arguments run from -3
        // to 3 and from -2 to 2.
        MakeWindow(Wild(), Wild(), rows, cols, Wild(), Wild(), Wild() % 4, Wild() % 3);
        break;
      case 8:
        RemoveWindow();
        break;
      case 9:
        TitleWindow(Wild() % 8, Text());
        break;
      case 10:
        PrtWindow(Wild(), Wild(), Text());
        break;
      case 11:
        PrtCWindow(Wild(), Text());
        break;
      case 12:
        ClearWindow();
        break;
      case 13:
        LocateWindow(Wild(), Wild());
        PrintLine(Text().substr(0, 100));
        break;
      case 14:
        MakeBox(Wild(), Wild(), rows, cols, Wild(), Wild());
        break;
      case 15: {
        MenuCount = Wild();
        MenuStart = Wild();
        MenuChoice = Wild();
        for (auto& item : MenuItem) item = Text().substr(0, 60);
        int keys = 0;
        const HookHandle hook = ActiveMachine().on_key_wait.Add([&] {
          const Key choices[] = {Key::Extended(72), Key::Extended(80), Key::Char('+'),
                                 Key::Char('x'), Key::Extended(45)};
          // The first six waits get a random choice and the seventh gets Enter or Escape, the keys
          // that end a menu; without them MakeMenu might never return.
          ActiveMachine().PutKey(++keys > 6 ? Key::Char(rng() % 2 ? 13 : 27) : choices[rng() % 5]);
        });
        MakeMenu();
        break;
      }
    }
  }
};

TEST_F(WildCalls, NothingOutsideThePageOrTheTablesIsWritten) {
  for (std::uint8_t mode : {3, 7}) {
    for (int sequence = 0; sequence < 10; ++sequence) {
      // Each sequence has its own machine, so the memory checks at its end can compare with the
      // power-on state.
      Machine m;
      UseMachine(&m);
      ResetToolkit();
      m.SetVideoMode(mode);
      std::vector<std::int16_t> run(rng() % 3000);
      for (int call = 0; call < 120; ++call) {
        OneCall(run);
        // What a screen reader would be told and where its cursor goes: short, on the page.
        if (const auto said = kestrel_internal::TakeAnnouncement(m)) {
          // UTF-8 continuation bytes (binary 10xxxxxx) are skipped, so the limit is in characters:
          // the two bytes C3 A9 count as one.
          const auto characters = std::count_if(said->begin(), said->end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
          });
          ASSERT_LE(characters, 80) << *said;
          ASSERT_FALSE(said->empty());
        }
        if (const auto at = kestrel_internal::ReadingPlace(m.Page())) {
          ASSERT_TRUE(at->row >= 1 && at->row <= 25 && at->col >= 1 && at->col <= 80);
        }
      }
      ASSERT_GE(WindowLevel, 0);
      ASSERT_LE(WindowLevel, MaxWindows);
      // The record above the top window is checked too. With MaxWindows open that is index
      // MaxWindows + 1, the last one in the table.
      for (int level = 1; level <= WindowLevel + 1; ++level) {
        // The limit is the size of ScreenBuffer in bytes: BufferSize + 1 cells of two bytes.
        ASSERT_LE(Windows[static_cast<std::size_t>(level)].bufferStart, 2 * (BufferSize + 1));
      }
      // The display's memory beyond the page, and all of the other adapter's, are as at power-on.
      const auto expect_power_on = [&](std::span<const std::uint8_t> memory, std::size_t from) {
        for (std::size_t i = from; i < memory.size(); i += 2) {
          ASSERT_EQ(memory[i], 0x20) << "mode " << int(mode) << " byte " << i;
          ASSERT_EQ(memory[i + 1], 0x07) << "mode " << int(mode) << " byte " << i + 1;
        }
      };
      expect_power_on(m.DisplayMemory(), kPageBytes);
      // DisplayMemory follows the video mode, so the first adapter must be checked before this
      // switch.
      m.SetVideoMode(mode == 7 ? 3 : 7);
      expect_power_on(m.DisplayMemory(), 0);
    }
  }
  // The last sequence's machine has been destroyed by now, so the toolkit goes back to the
  // fixture's.
  UseMachine(&machine);
}

// Every global of the toolkit that a caller can see, to compare before and after a call.
struct Globals {
  std::int16_t level, count, start, choice;
  std::array<WindowRecord, MaxWindows + 2> windows;
  std::array<std::int16_t, BufferSize + 1> buffer;
  std::array<std::string, MenuCapacity + 1> items;
  static Globals Now() {
    // The values must stay in the order of the members: the first four share one type, so a swap
    // would still compile.
    return {WindowLevel, MenuCount, MenuStart, MenuChoice, Windows, ScreenBuffer, MenuItem};
  }
  bool operator==(const Globals& o) const {
    // A field added to WindowRecord must be added here, or a change to it goes unnoticed.
    const auto same = [](const WindowRecord& a, const WindowRecord& b) {
      return a.row == b.row && a.col == b.col && a.rows == b.rows && a.cols == b.cols &&
             a.attr == b.attr && a.frame == b.frame && a.shadow == b.shadow &&
             a.bufferStart == b.bufferStart;
    };
    return level == o.level && count == o.count && start == o.start && choice == o.choice &&
           std::equal(windows.begin(), windows.end(), o.windows.begin(), same) &&
           buffer == o.buffer && items == o.items;
  }
};

TEST_F(WildCalls, ACallThatThrowsForWantOfAMachineChangesNoGlobal) {
  MakeWindow(3, 10, 8, 40, 0x1F, 2, 2, 0);
  MenuItem[1] = "One";
  MenuItem[2] = "Two";
  struct Call {
    const char* name;
    // The case with no items starts from choice 2 because such a menu sets the choice to 0, so a
    // write made before the throw would show.
    std::int16_t menu_count, menu_choice;  // set before the call
    std::function<void()> call;
  };
  const std::vector<Call> calls = {
      {"MakeWindow", 2, 0, [] { MakeWindow(5, 5, 6, 20, 0x2F, 1, 0, 0); }},
      {"MakeWindow with shadow and zoom", 2, 0, [] { MakeWindow(5, 5, 6, 20, 0x2F, 3, 1, 1); }},
      {"RemoveWindow", 2, 0, [] { RemoveWindow(); }},
      {"MakeBox", 2, 0, [] { MakeBox(2, 2, 5, 5, 0x1F, 5); }},
      {"TitleWindow", 2, 0, [] { TitleWindow(2, "title"); }},
      {"PrtWindow", 2, 0, [] { PrtWindow(1, 1, "text"); }},
      {"ClearWindow", 2, 0, [] { ClearWindow(); }},
      {"MakeMenu", 2, 0, [] { MakeMenu(); }},
      {"MakeMenu with no items", 0, 2, [] { MakeMenu(); }},
  };
  for (const Call& c : calls) {
    MenuCount = c.menu_count;
    MenuChoice = c.menu_choice;
    UseMachine(nullptr);
    // The snapshot follows the menu settings and the removal of the machine, so any difference
    // comes from the call alone.
    const Globals before = Globals::Now();
    EXPECT_THROW(c.call(), std::logic_error) << c.name;
    EXPECT_TRUE(Globals::Now() == before) << c.name;
    UseMachine(&machine);
  }
}

}  // namespace
}  // namespace kestrel::test
