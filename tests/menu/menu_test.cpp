// The point-and-shoot menu: item layout, the bar, the key table, wrap-around and type-ahead.
#include "kestrel/menu/menu.h"

#include "kestrel/menu/toolkit.h"
#include "kestrel/screen/screen.h"
#include "support.h"

namespace kestrel::test {
namespace {

constexpr Key kUp = Key::Extended(72), kDown = Key::Extended(80), kLeft = Key::Extended(75),
              kRight = Key::Extended(77), kAltX = Key::Extended(45), kEnter = Key::Char(13),
              kEscape = Key::Char(27);
constexpr Key Ch(char c) {
  return Key::Char(static_cast<std::uint8_t>(c));
}

class Menu : public MachineTest {
 protected:
  // Opens the main menu's window with its five items.
  void OpenMainMenu() {
    MakeWindow(5, 20, 7, 40, fnattr(15, 1), 2, 2, 0);
    const char* items[] = {"Pop Screen 1", "Pop Screen 2", "Pop Screen 3", "Second Menu Demo",
                           "Exit"};
    for (int i = 0; i < 5; ++i) MenuItem[static_cast<std::size_t>(i + 1)] = items[i];
    MenuCount = 5;
    MenuStart = 1;
  }
  // The item under the bar (0 when no row of the window carries it).
  int BarItem() const {
    const WindowRecord& w = TopWindow();
    for (int i = 1; i <= w.rows - 2; ++i) {
      if (Attr(w.row + i, w.col + 1) == 112) return i;
    }
    return 0;
  }
  // Runs the menu on a key script; records where the bar stood at every key wait.
  std::vector<int> Run(std::vector<Key> keys) {
    std::vector<int> bars;
    std::size_t next = 0;
    const HookHandle hook = machine.on_key_wait.Add([&] {
      bars.push_back(BarItem());
      if (next == keys.size()) throw std::runtime_error("key script ran out");
      machine.PutKey(keys[next++]);
    });
    MakeMenu();
    return bars;
  }
};

TEST_F(Menu, ItemsAreCentredAndTheBarSpansTheInterior) {
  OpenMainMenu();
  Run({kEnter});
  EXPECT_EQ(Text(6, 34, 12), "Pop Screen 1");
  EXPECT_EQ(Text(8, 34, 12), "Pop Screen 3");
  EXPECT_EQ(Text(9, 32, 16), "Second Menu Demo");
  EXPECT_EQ(Text(10, 38, 4), "Exit");
  MenuChoice = 0;
  const HookHandle hook = machine.on_key_wait.Add([&] {
    for (int c = 21; c <= 58; ++c) EXPECT_EQ(Attr(6, c), 112) << c;
    EXPECT_EQ(Attr(6, 20), 31);
    EXPECT_EQ(Attr(6, 59), 31);
    machine.PutKey(kEnter);
  });
  MakeMenu();
  EXPECT_EQ(MenuChoice, 1);
  EXPECT_EQ(BarItem(), 0);  // the bar is off when the menu returns
  for (int c = 21; c <= 58; ++c) EXPECT_EQ(Attr(6, c), 31);
}

TEST_F(Menu, FirstHighlightComesFromMenuChoiceOrMenuStart) {
  struct Case {
    std::int16_t choice, start;
    int first;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 1}, {0, 3, 3}, {2, 3, 2}, {5, 1, 5}}) {
    ResetToolkit();
    OpenMainMenu();
    MenuChoice = c.choice;
    MenuStart = c.start;
    EXPECT_EQ(Run({kEnter}), std::vector<int>{c.first});
    EXPECT_EQ(MenuChoice, c.first);
  }
}

TEST_F(Menu, MovementKeysWrapAtBothEnds) {
  for (Key up : {kUp, kLeft, Ch('-'), Ch('8'), Ch('4'), Ch('H'), Ch('K'), kAltX}) {
    ResetToolkit();
    OpenMainMenu();
    MenuChoice = 1;
    EXPECT_EQ(Run({up, kEnter}), (std::vector<int>{1, 5}));
    EXPECT_EQ(MenuChoice, 5);
  }
  for (Key down : {kDown, kRight, Ch('+'), Ch('2'), Ch('6'), Ch('P'), Ch('M')}) {
    ResetToolkit();
    OpenMainMenu();
    MenuChoice = 5;
    EXPECT_EQ(Run({down, kEnter}), (std::vector<int>{5, 1}));
    EXPECT_EQ(MenuChoice, 1);
  }
}

TEST_F(Menu, OtherKeysLeaveTheBarWhereItIs) {
  OpenMainMenu();
  MenuChoice = 3;
  const std::vector<Key> keys = {Ch('h'), Ch('p'),           Ch('k'),           Ch('m'), Ch(' '),
                                 Ch('9'), Key::Extended(59), Key::Extended(71), kEnter};
  EXPECT_EQ(Run(keys), std::vector<int>(9, 3));
  EXPECT_EQ(MenuChoice, 3);
}

TEST_F(Menu, EscapeLeavesWithChoiceZero) {
  OpenMainMenu();
  EXPECT_EQ(Run({kDown, kDown, kEscape}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(MenuChoice, 0);
  EXPECT_EQ(BarItem(), 0);
}

TEST_F(Menu, ASingleItemKeepsTheBar) {
  MakeWindow(5, 20, 3, 20, 0x1F, 2, 0, 0);
  MenuItem[1] = "Only";
  MenuCount = 1;
  EXPECT_EQ(Run({kUp, kDown, Ch('+'), Ch('-'), kEnter}), std::vector<int>(5, 1));
  EXPECT_EQ(MenuChoice, 1);
}

TEST_F(Menu, TypeAheadActsAtOnce) {
  OpenMainMenu();
  machine.PutKey(kDown);
  machine.PutKey(kDown);
  machine.PutKey(kEnter);
  EXPECT_TRUE(Run({}).empty());  // no key wait at all
  EXPECT_EQ(MenuChoice, 3);
}

TEST_F(Menu, ARowTheBarVisitedTakesTheWindowsAttribute) {
  OpenMainMenu();
  QATTR(7, 21, 1, 38, 0x4C);
  Run({kDown, kUp, kEnter});
  for (int c = 21; c <= 58; ++c) EXPECT_EQ(Attr(7, c), 31);
}

TEST_F(Menu, NoItemsReturnAtOnceWithChoiceZero) {
  for (std::int16_t count : {0, -1, -32768}) {
    for (std::int16_t choice : {0, 3}) {
      ResetToolkit();
      OpenMainMenu();
      MenuCount = count;
      MenuChoice = choice;
      const auto before = Page();
      EXPECT_TRUE(Run({kDown, kEnter}).empty()) << count;  // no key wait, no key read
      EXPECT_EQ(MenuChoice, 0) << count;
      EXPECT_EQ(Page(), before) << count;  // no item written, no bar
    }
  }
}

TEST_F(Menu, CallersBreakingTheLimitsGetNoCrash) {
  OpenMainMenu();
  MenuCount = 5;
  MenuChoice = 40;  // a bar far below the window, off the grid
  Run({kEnter});
  EXPECT_EQ(MenuChoice, 40);
  MenuCount = 1000;  // more items than the table has room for
  MenuChoice = 0;
  Run({kUp, kEnter});
  EXPECT_EQ(MenuChoice, 1000);
}

}  // namespace
}  // namespace kestrel::test
