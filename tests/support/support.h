// Test support: a fresh emulated PC with a fresh toolkit for every test, and views of its
// screen as text, glyphs and attributes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/menu/menu.h"
#include "kestrel/menu/toolkit.h"
#include "kestrel/pc/cp437.h"
#include "kestrel/pc/machine.h"
#include "kestrel/pc/platform.h"
#include "kestrel/window/window.h"

namespace kestrel::test {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseMachine(&machine);
    ResetToolkit();
  }
  void TearDown() override { UseMachine(nullptr); }

  // The views below look at the active machine, which a test may switch for one of its own.
  std::uint8_t Char(int row, int col) const {
    return static_cast<std::uint8_t>(ActiveMachine().CellAt(row, col) & 0xFF);
  }
  std::uint8_t Attr(int row, int col) const {
    return static_cast<std::uint8_t>(ActiveMachine().CellAt(row, col) >> 8);
  }
  // The character codes of len cells from (row, col) on, in grid order.
  std::string Text(int row, int col, int len) const {
    std::string s;
    for (int i = 0; i < len; ++i) {
      const int index = (row - 1) * 80 + (col - 1) + i;
      s += static_cast<char>(Char(index / 80 + 1, index % 80 + 1));
    }
    return s;
  }
  // The same as glyphs, for golden tables that read like the screen.
  std::string Glyphs(int row, int col, int len) const {
    return Cp437StringToUtf8(Text(row, col, len));
  }
  // The 4,000 bytes of the screen page.
  std::vector<std::uint8_t> Page() const {
    const auto memory = ActiveMachine().DisplayMemory();
    return {memory.begin(), memory.begin() + kPageBytes};
  }
  // Every cell of the page as it stands, for comparing screens cell for cell.
  void FillPattern() {
    auto memory = ActiveMachine().MutableDisplayMemory();
    for (int i = 0; i < kPageBytes; i += 2) {
      memory[i] = static_cast<std::uint8_t>('a' + (i / 2) % 26);
      memory[i + 1] = static_cast<std::uint8_t>((i / 2) % 251);
    }
  }

  Machine machine;
};

}  // namespace kestrel::test
