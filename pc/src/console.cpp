/*
 * Gives programs text output, keyboard input, pauses, random numbers and the border colour on the
 * thread's active machine. Cursor, colours and the legend flag live in that machine's text state:
 * SetCursor and SetColour store them, and PrintLine turns them into cell writes and moves the
 * cursor on. Keys, ticks and random draws come from the same machine, so one must be active before
 * any call that touches it.
 */
#include "kestrel/pc/console.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kestrel/pc/detail/platform_ops.h"
#include "kestrel/pc/platform.h"

namespace kestrel {

namespace pc = kestrel_internal::pc;

namespace {

struct TextPage {
  std::uint16_t segment;
  int columns;
};

// The clamp to 1..80 columns keeps every offset of a 25-row page within its 4,000 bytes.
TextPage ActivePage(const Machine& m) {
  const VideoMode vm = m.GetVideoMode();
  return {vm.mode == 7 ? mda::kSegment : cga::kSegment,
          std::clamp<int>(vm.columns, 1, kScreenColumns)};
}

std::uint16_t PageOffset(const TextPage& page, int row, int col) {
  return static_cast<std::uint16_t>(((row - 1) * page.columns + (col - 1)) * 2);
}

void FillRow(Machine& m, const TextPage& page, int row, std::uint16_t cell) {
  for (int col = 1; col <= page.columns; ++col)
    m.WriteWord(page.segment, PageOffset(page, row, col), cell);
}

// Moves rows 2..25 up by one and blanks row 25, as the BIOS text output does at the bottom.
void ScrollUp(Machine& m, const TextPage& page, std::uint8_t attr) {
  // Top to bottom, so that each row is read before the next pass overwrites it.
  for (int row = 2; row <= kScreenRows; ++row) {
    for (int col = 1; col <= page.columns; ++col) {
      m.WriteWord(page.segment, PageOffset(page, row - 1, col),
                  m.ReadWord(page.segment, PageOffset(page, row, col)));
    }
  }
  FillRow(m, page, kScreenRows, static_cast<std::uint16_t>(attr << 8 | 0x20));
}

}  // namespace

bool KeyWaiting() {
  return ActiveMachine().KeyWaiting();
}

std::optional<Key> ReadKeyCode() {
  Key key;
  if (!ActiveMachine().TakeKey(key)) return std::nullopt;
  return key;
}

// Gives an empty string when no key waits, one character for a plain key, and a zero character
// plus the scan code for an extended one.
std::string ReadKey() {
  const std::optional<Key> key = ReadKeyCode();
  if (!key) return {};
  if (key->IsExtended()) return std::string{'\0', static_cast<char>(key->scan)};
  return std::string(1, static_cast<char>(key->ch));
}

std::int32_t RoundHalfEven(double x) {
  const double below = std::floor(x);
  const double rest = x - below;
  // A tie goes up only from an odd floor: 2.5 gives 2, 3.5 gives 4.
  const bool up = rest > 0.5 || (rest == 0.5 && std::fmod(below, 2.0) != 0.0);
  return static_cast<std::int32_t>(up ? below + 1.0 : below);
}

std::int32_t PauseTicks(double seconds) {
  // Written as a negated range test so that NaN is refused too.
  if (!(seconds >= 0.0 && seconds <= 86400.0)) {
    throw std::domain_error("Pause: seconds must lie in 0..86400");
  }
  return RoundHalfEven(seconds * timing::kTicksPerSecond);
}

void Pause(double seconds) {
  Machine& m = ActiveMachine();
  const std::int32_t ticks = PauseTicks(seconds);
  m.on_pause(ticks);
  for (std::int32_t i = 0; i < ticks; ++i) m.WaitForTickChange();
}

double Random() {
  std::mt19937& g = ActiveMachine().RandomGenerator();
  const std::uint64_t a = g() / 32;
  const std::uint64_t b = g() / 64;
  // 27 high bits and 26 low bits form a 53-bit integer; divided by 2^53 it lies in 0 up to but not
  // including 1.
  return static_cast<double>(a * 67'108'864 + b) / 9'007'199'254'740'992.0;
}

std::string NumberText(std::int32_t number) {
  return number >= 0 ? " " + std::to_string(number) : std::to_string(number);
}

void SetCursor(std::int16_t row, std::int16_t col) {
  Machine& m = ActiveMachine();
  m.text.row = std::clamp<int>(row, 1, kScreenRows);
  m.text.col = std::clamp<int>(col, 1, ActivePage(m).columns);
}

void SetColour(std::int16_t foreground, std::int16_t background) {
  Machine& m = ActiveMachine();
  m.text.fg = foreground & 31;
  m.text.bg = background & 15;
}

void PrintLine(std::string_view text) {
  Machine& m = ActiveMachine();
  const TextPage page = ActivePage(m);
  auto& t = m.text;
  // Foreground bit 4 becomes attribute bit 7: foreground 30 on background 1 gives 0x9E.
  const auto attr =
      static_cast<std::uint8_t>((t.bg & 7) << 4 | (t.fg & 15) | ((t.fg & 16) != 0 ? 0x80 : 0));
  auto next_row = [&] {
    t.col = 1;
    if (++t.row > kScreenRows) {
      ScrollUp(m, page, attr);
      t.row = kScreenRows;
    }
  };
  for (const char ch : text) {
    // Wrapping waits for a further character, so a text that just fills the row moves down once,
    // not twice.
    if (t.col > page.columns) next_row();
    const std::uint16_t p = PageOffset(page, t.row, t.col);
    m.WriteByte(page.segment, p, static_cast<std::uint8_t>(ch));
    m.WriteByte(page.segment, static_cast<std::uint16_t>(p + 1), attr);
    ++t.col;
  }
  next_row();
}

void KeyLegendOff() {
  Machine& m = ActiveMachine();
  if (!m.text.legend_shown) return;
  FillRow(m, ActivePage(m), kScreenRows, 0x0720);
  m.text.legend_shown = false;
}

void SetBorder(std::int16_t colour) {
  pc::OutPort(cga::kColourSelectPort, static_cast<std::uint8_t>(colour));
}

void EndProgram() {
  // End throws ProgramEnd, so control does not return to the caller.
  ActiveMachine().End();
}

}  // namespace kestrel
