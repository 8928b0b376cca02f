/// \file
/// The cell routines' inner step as one request to the machine (Machine::RetraceRun): a stretch
/// of cells, each after its own retrace wait. Programs never build one.
#pragma once

#include <cstdint>

namespace kestrel::kestrel_internal {

/// A run of cells that a cell routine draws or reads one by one, each after its own retrace
/// wait: the cells at offset, offset + 2, ... of one adapter's memory, all on the screen page.
struct CellRun {
  /// What is done with each cell once the retrace has begun.
  enum class Op {
    kWriteWord,      ///< writes the whole cell (one access): word, or source[i]
    kWriteAttr,      ///< writes the attribute byte (one access): the low byte of word
    kWriteCharAttr,  ///< writes chars[i], then the attribute, the low byte of word (two accesses)
    kReadWord,       ///< reads the whole cell into dest[i] (one access)
  };
  Op op = Op::kWriteWord;         ///< what is done with each cell
  std::uint16_t segment = 0;      ///< the adapter's cell memory: B800h or B000h
  std::uint16_t status_port = 0;  ///< its status register: 3DAh or 3BAh
  std::uint16_t offset = 0;       ///< the first cell's byte offset; the run must end on the page
  std::int64_t count = 0;         ///< cells in the run
  std::uint16_t word = 0;         ///< the value written (kWriteWord without source, kWriteAttr...)
  const char* chars = nullptr;    ///< kWriteCharAttr: one character per cell
  const std::int16_t* source = nullptr;  ///< kWriteWord: one value per cell, if given
  std::int16_t* dest = nullptr;          ///< kReadWord: where the cells go
};

}  // namespace kestrel::kestrel_internal
