// Random work on a machine's cell memory by every way there is to change what the adapter
// shows: bytes and words (on the page, through the mirrors, off it, on either adapter), runs of
// every kind at either pace, blink enable and border through the ports, time for the blink phase,
// video mode changes, and the mouse's text cursor moved, shown and hidden. For checking the
// damage record against comparing every cell.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "kestrel/pc/cga.h"
#include "kestrel/pc/machine.h"
#include "kestrel/pc/mouse.h"

namespace kestrel::test {

class RandomWrites {
 public:
  explicit RandomWrites(std::uint32_t seed) : rng_(seed) {}

  // One random change (or none: a read) to machine.
  void Step(Machine& machine) {
    const int what = Pick(100);
    if (what < 25) {
      machine.WriteByte(Segment(), Offset(), Pick(2) ? Glyph() : Attr());
    } else if (what < 45) {
      machine.WriteWord(Segment(), Offset(), Cell());
    } else if (what < 75) {
      Run(machine);
    } else if (what < 82) {
      // Blink enable (bit 5) and the rest of the mode control register at random.
      machine.Out(cga::kModeControlPort, static_cast<std::uint8_t>(rng_()));
    } else if (what < 88) {
      machine.Out(cga::kColourSelectPort, static_cast<std::uint8_t>(Pick(4)));
    } else if (what < 96) {
      machine.Advance(static_cast<MachineTime>(Pick(20)) * cga::kFrame);  // the blink phase
    } else if (what < 97) {
      machine.SetVideoMode(Pick(3) == 0 ? 7 : 3);
    } else if (what < 99) {
      // The mouse's text cursor moved, shown or hidden: no cell memory is written.
      MouseDriver& mouse = machine.Mouse();
      if (!mouse.On()) {
        mouse.Reset();
        mouse.Show();
      }
      const int how = Pick(8);
      if (how == 0) {
        mouse.Hide();
      } else if (how == 1) {
        mouse.Show();
      } else {
        MouseInput move;
        move.row = 1 + Pick(25);
        move.col = 1 + Pick(80);
        mouse.Deliver(move, machine.Now());
      }
    } else {
      (void)machine.ReadWord(Segment(), Offset());
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  // Few glyphs and attributes, so that cells often match their neighbours (runs, erases).
  std::uint8_t Glyph() {
    static constexpr std::uint8_t kGlyphs[] = {' ', ' ', 0, 'A', 'B', 0xC4, 0xDB, 0xFF};
    return kGlyphs[Pick(static_cast<int>(std::size(kGlyphs)))];
  }
  std::uint8_t Attr() {
    static constexpr std::uint8_t kAttrs[] = {0x07, 0x07, 0x17, 0x1E, 0x70, 0x8F, 0x9E, 0xF0};
    return kAttrs[Pick(static_cast<int>(std::size(kAttrs)))];
  }
  std::uint16_t Cell() { return static_cast<std::uint16_t>(Attr() << 8 | Glyph()); }
  std::uint16_t Segment() {
    const int s = Pick(10);
    return s < 7 ? cga::kSegment : s < 9 ? mda::kSegment : 0xA000;  // 0xA000: nothing there
  }
  // Mostly on the page; else through a mirror of it, or past it.
  std::uint16_t Offset() {
    const auto on_page = static_cast<std::uint16_t>(Pick(kPageBytes));
    switch (Pick(8)) {
      case 0:
        return static_cast<std::uint16_t>(on_page + mda::kMemoryBytes);
      case 1:
        return static_cast<std::uint16_t>(on_page + cga::kMemoryBytes);
      case 2:
        return static_cast<std::uint16_t>(kPageBytes + Pick(0x9000));
      default:
        return on_page;
    }
  }
  void Run(Machine& machine) {
    kestrel_internal::CellRun run;
    const bool mono = Pick(4) == 0;
    run.segment = mono ? mda::kSegment : cga::kSegment;
    run.status_port = mono ? mda::kStatusPort : cga::kStatusPort;
    run.count = 1 + Pick(Pick(3) == 0 ? 400 : 40);
    run.offset =
        static_cast<std::uint16_t>(2 * Pick(kScreenCellCount - static_cast<int>(run.count) + 1));
    // Now and then through the colour adapter's mirror of the page.
    if (!mono && Pick(6) == 0)
      run.offset = static_cast<std::uint16_t>(run.offset + cga::kMemoryBytes);
    run.op = static_cast<kestrel_internal::CellRun::Op>(Pick(4));
    run.word = Cell();
    chars_.resize(static_cast<std::size_t>(run.count));
    words_.resize(static_cast<std::size_t>(run.count));
    for (auto& c : chars_) c = static_cast<char>(Glyph());
    for (auto& w : words_) w = static_cast<std::int16_t>(Cell());
    run.chars = chars_.data();
    if (Pick(2)) run.source = words_.data();
    run.dest = words_.data();
    machine.SetPace(Pick(3) == 0 ? Pace::kAdapter : Pace::kInstant);
    machine.RetraceRun(run);
  }

  std::mt19937 rng_;
  std::vector<char> chars_;
  std::vector<std::int16_t> words_;
};

}  // namespace kestrel::test
