// The host console services on the emulated PC.
#include "kestrel/pc/console.h"

#include <optional>
#include <random>

#include "kestrel/pc/keys.h"
#include "support.h"

namespace kestrel::test {
namespace {

using Console = MachineTest;

TEST_F(Console, PauseTicksRoundHalvesToEven) {
  const std::vector<std::pair<double, int>> table = {
      {0, 0}, {0.5, 9}, {1, 18}, {2, 36}, {3, 55}, {4, 73}, {5, 91}, {116, 2112}, {86400, 1573040},
  };
  for (const auto& [seconds, ticks] : table) EXPECT_EQ(PauseTicks(seconds), ticks) << seconds;
  // 0.5 / 18.2... ticks: 0.0274658203125 s is exactly half a tick and rounds to 0; three halves
  // round to 2.
  EXPECT_EQ(PauseTicks(0.5 / timing::kTicksPerSecond), 0);
  EXPECT_EQ(PauseTicks(2.5 / timing::kTicksPerSecond), 2);
  EXPECT_EQ(PauseTicks(1.5 / timing::kTicksPerSecond), 2);
}

TEST_F(Console, PauseOutsideItsRangeIsAnError) {
  EXPECT_THROW(Pause(-1), std::domain_error);
  EXPECT_THROW(Pause(86400.5), std::domain_error);
  EXPECT_THROW(Pause(std::nan("")), std::domain_error);
}

TEST_F(Console, PauseCountsChangesOfTheTickCountTheFirstOneIncluded) {
  // Just before a tick: the first change comes almost at once and counts as one of the 18.
  machine.Advance(timing::kTick - 20);
  Pause(1);
  EXPECT_EQ(machine.TickCount(), 18u);
  EXPECT_LT(machine.Now(), 18 * timing::kTick + 2 * timing::kAccess);
  Pause(0);
  EXPECT_EQ(machine.TickCount(), 18u);
}

TEST_F(Console, PauseReportsItsTicksBeforeItWaits) {
  std::vector<std::pair<std::int32_t, std::uint32_t>> seen;
  const HookHandle hook = machine.on_pause.Add(
      [&](std::int32_t ticks) { seen.emplace_back(ticks, machine.TickCount()); });
  Pause(3);
  Pause(0.5);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{55, 0}, {9, 55}}));
}

TEST_F(Console, RandomFollowsTheMersenneTwisterWith53Bits) {
  std::mt19937 reference;  // default seed 5489
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t a = reference() >> 5;
    const std::uint64_t b = reference() >> 6;
    const double expected = static_cast<double>(a * 67108864 + b) / 9007199254740992.0;
    const double r = Random();
    ASSERT_EQ(r, expected) << "draw " << i;
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

TEST_F(Console, NumberTextHasALeadingBlankForNonNegativeNumbers) {
  EXPECT_EQ(NumberText(1), " 1");
  EXPECT_EQ(NumberText(15), " 15");
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(-7), "-7");
}

TEST_F(Console, ReadKeyGivesTwoCharactersForExtendedKeys) {
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(ReadKey(), "");
  machine.TypeKey(Key::Extended(72));
  machine.TypeKey(Key::Char(13));
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKey(), std::string("\0H", 2));
  EXPECT_EQ(ReadKey(), "\r");
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(Console, ReadKeyCodeGivesTheKeyToCompareWithItsName) {
  EXPECT_EQ(ReadKeyCode(), std::nullopt);
  // Up is character 0 and scan code 72, Alt+X scan code 45, Enter character 13 (the PC's codes).
  machine.TypeKey(Key::Extended(72));
  machine.TypeKey(Key::Extended(45));
  machine.TypeKey(Key::Char(13));
  machine.TypeKey(Key::Char('H'));
  EXPECT_EQ(ReadKeyCode(), keys::kUp);
  EXPECT_EQ(ReadKeyCode(), keys::Alt('x'));
  EXPECT_EQ(ReadKeyCode(), keys::kEnter);
  const std::optional<Key> h = ReadKeyCode();
  EXPECT_EQ(h, Key::Char('H'));
  EXPECT_NE(h, keys::kUp);  // "H" is the scan code of Up, but as a character it is another key
  EXPECT_EQ(ReadKeyCode(), std::nullopt);
}

TEST_F(Console, PrintLineWritesAtTheCursorInTheCurrentColourThenMovesToTheNextRow) {
  SetColour(0, 7);
  SetCursor(10, 18);
  PrintLine("Hello");
  EXPECT_EQ(Text(10, 18, 5), "Hello");
  EXPECT_EQ(Attr(10, 18), 0x70);
  EXPECT_EQ(machine.text.row, 11);
  EXPECT_EQ(machine.text.col, 1);
  SetColour(20, 9);  // foreground 16..31 blinks; the background keeps its low three bits
  PrintLine("x");
  EXPECT_EQ(Attr(11, 1), 0x80 | 0x10 | 4);
}

TEST_F(Console, PrintLineWrapsAndScrollsAtTheBottom) {
  SetCursor(25, 79);
  PrintLine("abc");
  // "ab" stood at row 25, columns 79..80; "c" went to a new bottom row, and the cursor line
  // after it scrolled once more.
  EXPECT_EQ(Text(23, 79, 2), "ab");
  EXPECT_EQ(Text(24, 1, 1), "c");
  EXPECT_EQ(machine.text.row, 25);
  SetCursor(0, 200);  // kept on the screen
  EXPECT_EQ(machine.text.row, 1);
  EXPECT_EQ(machine.text.col, 80);
}

TEST_F(Console, KeyLegendOffBlanksRow25OnlyWhenTheLegendIsShown) {
  machine.WriteWord(cga::kSegment, 24 * 160, 0x1741);
  KeyLegendOff();
  EXPECT_EQ(machine.CellAt(25, 1), 0x1741);
  machine.text.legend_shown = true;
  KeyLegendOff();
  EXPECT_EQ(machine.CellAt(25, 1), 0x0720);
  EXPECT_FALSE(machine.text.legend_shown);
}

TEST_F(Console, SetBorderWritesTheColourSelectRegister) {
  SetBorder(7);
  EXPECT_EQ(machine.Border(), 7);
  SetBorder(0);
  EXPECT_EQ(machine.Border(), 0);
}

TEST_F(Console, EndProgramUnwindsAndLeavesTheScreen) {
  const auto before = Page();
  EXPECT_THROW(EndProgram(), ProgramEnd);
  EXPECT_TRUE(machine.Ended());
  EXPECT_EQ(Page(), before);
}

}  // namespace
}  // namespace kestrel::test
