#include "kestrel/machine.h"

#include <algorithm>

namespace kestrel {
namespace {

constexpr MachineTime kCgaBlankingStart = cga::kDisplayedChars * cga::kCharTime;  // 640
constexpr MachineTime kMdaFrame = mda::kLine * mda::kLinesPerFrame;
// Any reachable status value comes round within one frame; a wait longer than two frames can
// never end.
constexpr MachineTime kLongestStatusWait = 2 * cga::kFrame;

// The first poll time now + k * kAccess (k >= 0) at or after t.
MachineTime FirstPollAtOrAfter(MachineTime now, MachineTime t) {
  if (t <= now) return now;
  const MachineTime k = (t - now + clock::kAccess - 1) / clock::kAccess;
  return now + k * clock::kAccess;
}

}  // namespace

Machine::Machine() {
  // Power-on cell memory: every cell a blank in attribute 7, on both adapters.
  for (std::size_t i = 0; i < cga_memory_.size(); i += 2) {
    cga_memory_[i] = 0x20;
    cga_memory_[i + 1] = 0x07;
  }
  for (std::size_t i = 0; i < mda_memory_.size(); i += 2) {
    mda_memory_[i] = 0x20;
    mda_memory_[i + 1] = 0x07;
  }
}

std::uint8_t* Machine::CellByte(std::uint16_t segment, std::uint16_t offset) {
  // Each adapter's memory repeats through the 32 KiB window that starts at its segment.
  if (offset >= 0x8000) return nullptr;
  if (segment == cga::kSegment) return &cga_memory_[offset & (cga::kMemoryBytes - 1)];
  if (segment == mda::kSegment) return &mda_memory_[offset & (mda::kMemoryBytes - 1)];
  return nullptr;
}

std::uint8_t Machine::ReadByte(std::uint16_t segment, std::uint16_t offset) {
  const std::uint8_t* p = CellByte(segment, offset);
  const std::uint8_t value = p ? *p : 0xFF;  // nothing answers: the bus floats high
  SpendAccess();
  return value;
}

void Machine::WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  if (std::uint8_t* p = CellByte(segment, offset)) *p = value;
  SpendAccess();
}

std::uint16_t Machine::ReadWord(std::uint16_t segment, std::uint16_t offset) {
  const std::uint8_t* lo = CellByte(segment, offset);
  const std::uint8_t* hi = CellByte(segment, static_cast<std::uint16_t>(offset + 1));
  const std::uint16_t value =
      static_cast<std::uint16_t>((hi ? *hi : 0xFF) << 8 | (lo ? *lo : 0xFF));
  SpendAccess();
  return value;
}

void Machine::WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  if (std::uint8_t* lo = CellByte(segment, offset)) *lo = static_cast<std::uint8_t>(value);
  if (std::uint8_t* hi = CellByte(segment, static_cast<std::uint16_t>(offset + 1))) {
    *hi = static_cast<std::uint8_t>(value >> 8);
  }
  SpendAccess();
}

std::uint8_t Machine::StatusAt(std::uint16_t port, MachineTime t) const {
  if (port == cga::kStatusPort) {
    const MachineTime f = t % cga::kFrame;
    const MachineTime line = f / cga::kLine;
    const MachineTime pos = f % cga::kLine;
    std::uint8_t v = 0;
    if (line >= cga::kDisplayedLines || pos >= kCgaBlankingStart)
      v |= cga::status::kDisplayInactive;
    if (line >= cga::kVerticalRetraceFirst && line < cga::kVerticalRetraceEnd) {
      v |= cga::status::kVerticalRetrace;
    }
    return v;
  }
  if (port == mda::kStatusPort) {
    const MachineTime pos = t % mda::kLine;
    return pos >= mda::kLine - mda::kSync ? mda::status::kHorizontalSync : 0;
  }
  return 0xFF;
}

MachineTime Machine::NextStatusChange(std::uint16_t port, MachineTime t) const {
  if (port == mda::kStatusPort) {
    const MachineTime line_start = t - t % mda::kLine;
    const MachineTime sync = line_start + mda::kLine - mda::kSync;
    return t < sync ? sync : line_start + mda::kLine;
  }
  const MachineTime frame_start = t - t % cga::kFrame;
  const MachineTime line = (t - frame_start) / cga::kLine;
  const MachineTime line_start = frame_start + line * cga::kLine;
  if (line < cga::kDisplayedLines) {
    return t < line_start + kCgaBlankingStart ? line_start + kCgaBlankingStart
                                              : line_start + cga::kLine;
  }
  if (line < cga::kVerticalRetraceFirst)
    return frame_start + cga::kVerticalRetraceFirst * cga::kLine;
  if (line < cga::kVerticalRetraceEnd) return frame_start + cga::kVerticalRetraceEnd * cga::kLine;
  return frame_start + cga::kFrame;
}

std::uint8_t Machine::In(std::uint16_t port) {
  const std::uint8_t value = StatusAt(port, now_);  // other ports are write-only: open bus
  SpendAccess();
  return value;
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
  if (port == cga::kModeControlPort) mode_control_.value = value;
  if (port == cga::kColourSelectPort) colour_select_.value = value;
  SpendAccess();
}

std::uint8_t Machine::PollStatus(std::uint16_t port, std::uint8_t mask, std::uint8_t want) {
  if (port != cga::kStatusPort && port != mda::kStatusPort) {
    throw std::invalid_argument("PollStatus: not a status port");
  }
  if (pace_ == Pace::kInstant) {
    // No time passes while drawing: the wait ends at once, on the value it waits for.
    ++accesses_;
    return static_cast<std::uint8_t>((StatusAt(port, now_) & ~mask) | want);
  }
  // Between two changes of the status bits every poll reads the same value, so the polls in
  // between can be skipped: jump to the first poll at or after the next change and look again.
  MachineTime t = now_;
  while ((StatusAt(port, t) & mask) != want) {
    t = FirstPollAtOrAfter(now_, NextStatusChange(port, t));
    if (t - now_ > kLongestStatusWait) {
      throw std::logic_error("PollStatus: the status register never shows that value");
    }
  }
  SkipPollsUntil(t);
  return In(port);
}

void Machine::EnableInterrupts() {
  interrupts_enabled_ = true;
  if (tick_pending_) {
    tick_pending_ = false;
    DeliverTick();
  }
  while (!keys_pending_.empty()) {
    PutKey(keys_pending_.front());
    keys_pending_.pop_front();
  }
}

bool Machine::KeyWaiting() {
  // A look that follows an empty look with nothing in between is a busy wait for a key. Keys
  // arrive only at frame boundaries (from a presenter's frame handler) or from the key-wait
  // handler, so every look before the next frame boundary would find the buffer empty too:
  // skip to the first look at or after it, exactly as a plain loop would get there.
  if (key_count_ == 0 && accesses_ == idle_mark_ && now_ == idle_time_) {
    SkipPollsUntil(FirstPollAtOrAfter(now_, next_frame_));
  }
  ++accesses_;
  Spend(clock::kAccess);
  if (key_count_ == 0 && on_key_wait) on_key_wait();
  if (key_count_ > 0) return true;
  idle_mark_ = accesses_;
  idle_time_ = now_;
  return false;
}

bool Machine::TakeKey(Key& key) {
  ++accesses_;
  Spend(clock::kAccess);
  if (key_count_ == 0) return false;
  key = keys_[key_head_];
  key_head_ = (key_head_ + 1) % kKeyBufferSize;
  --key_count_;
  return true;
}

bool Machine::PutKey(Key key) {
  if (key_count_ == kKeyBufferSize) {
    ++keys_dropped_;
    return false;
  }
  keys_[(key_head_ + key_count_) % kKeyBufferSize] = key;
  ++key_count_;
  return true;
}

bool Machine::TypeKey(Key key) {
  if (interrupts_enabled_) return PutKey(key);
  // The keyboard interrupt waits for the unmask; the controller holds only a few keys meanwhile.
  if (keys_pending_.size() >= kKeyBufferSize) {
    ++keys_dropped_;
    return false;
  }
  keys_pending_.push_back(key);
  return true;
}

void Machine::WaitForTickChange() {
  if (!interrupts_enabled_) {
    throw std::logic_error("waiting for a clock tick with interrupts masked would never end");
  }
  // The tick count changes when the next tick is delivered; the poll that first sees it is the
  // first one at or after that moment.
  SkipPollsUntil(FirstPollAtOrAfter(now_, next_tick_));
  ++accesses_;  // the look that sees the change
  Spend(clock::kAccess);
}

void Machine::End() {
  ended_ = true;
  throw ProgramEnd{};
}

void Machine::Advance(MachineTime periods) {
  if (periods < 0) throw std::invalid_argument("Machine::Advance: time only moves forward");
  Spend(periods);
}

void Machine::SkipPollsUntil(MachineTime t) {
  // The polls from now up to t, each one access, all of which would have read the same value.
  accesses_ += static_cast<std::uint64_t>((t - now_) / clock::kAccess);
  Spend(t - now_);
}

void Machine::SpendAccess() {
  ++accesses_;
  if (pace_ == Pace::kAdapter) Spend(clock::kAccess);
}

void Machine::Spend(MachineTime periods) {
  now_ += periods;
  if (now_ >= next_event_) ProcessEvents();
}

void Machine::ProcessEvents() {
  while (next_event_ <= now_) {
    if (next_tick_ <= next_frame_) {
      // Timer interrupt: delivered now, or latched until interrupts are unmasked. The latch holds
      // one request, as the interrupt controller does.
      if (interrupts_enabled_) {
        DeliverTick();
      } else {
        tick_pending_ = true;
      }
      next_tick_ += clock::kTick;
    } else {
      const std::int64_t frame = next_frame_ / cga::kFrame;
      next_frame_ += cga::kFrame;
      if (on_frame) on_frame(frame);
    }
    next_event_ = std::min(next_tick_, next_frame_);
  }
}

void Machine::DeliverTick() {
  ticks_ = (ticks_ + 1) % clock::kTicksPerDay;
}

std::span<const std::uint8_t> Machine::DisplayMemory() const {
  if (mode_.mode == 7) return mda_memory_;
  return cga_memory_;
}

std::span<std::uint8_t> Machine::MutableDisplayMemory() {
  if (mode_.mode == 7) return mda_memory_;
  return cga_memory_;
}

std::uint16_t Machine::CellAt(int row, int col) const {
  if (row < 1 || row > kScreenRows || col < 1 || col > kScreenColumns) {
    throw std::out_of_range("Machine::CellAt: outside the 80x25 page");
  }
  const auto memory = DisplayMemory();
  const std::size_t offset = static_cast<std::size_t>(((row - 1) * kScreenColumns + (col - 1)) * 2);
  return static_cast<std::uint16_t>(memory[offset + 1] << 8 | memory[offset]);
}

ScreenCells Machine::Page() const {
  const auto memory = DisplayMemory();
  ScreenCells cells{};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = static_cast<std::uint16_t>(memory[2 * i + 1] << 8 | memory[2 * i]);
  }
  return cells;
}

}  // namespace kestrel
