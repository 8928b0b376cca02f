#include "kestrel/pc/machine.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace kestrel {

using kestrel_internal::CellRun;
namespace {

// Any reachable status value comes round within one frame; a wait longer than two frames can
// never end.
constexpr MachineTime kLongestStatusWait = 2 * cga::kFrame;

// The retrace wait of a cell, as every cell routine does it: a loop of polls until status bit 0
// is low (the display drawing), then a loop until it is high (it stopped), then the cell's
// accesses. Every poll and access takes kAccess, so all of them lie on one grid of kAccess
// periods from where the run began.

// Where a displayed line of the colour adapter stops drawing: 640 periods into its 912.
constexpr MachineTime kCgaBlankingStart = cga::kDisplayedChars * cga::kCharTime;
// A cell's accesses take one kAccess, or two for a character and an attribute.
constexpr MachineTime kLongestCellCost = 2 * timing::kAccess;
// The first poll of the high loop follows the low poll, which came at most kAccess - 1 after
// the line began: it comes while the line still draws, so the high poll is the first poll at
// or after kCgaBlankingStart, and the access follows it.
static_assert(2 * timing::kAccess - 1 < kCgaBlankingStart);
// The access after a wait for a displayed line comes kCgaBlankingStart + kAccess periods into
// the line at the earliest (the high poll right at the blanking's start) and kAccess - 1 later
// at the latest.
constexpr MachineTime kEarliestAccessInLine = kCgaBlankingStart + timing::kAccess;
constexpr MachineTime kLatestAccessInLine = kEarliestAccessInLine + timing::kAccess - 1;
// Even the longest cell ends within the blanking of the line it waited for, so the next cell's
// low loop runs on into the next line: cells go one per displayed line.
static_assert(kLatestAccessInLine + kLongestCellCost < cga::kLine);

// The first poll time now + k * kAccess (k >= 0) at or after t.
MachineTime FirstPollAtOrAfter(MachineTime now, MachineTime t) {
  if (t <= now) return now;
  const MachineTime k = (t - now + timing::kAccess - 1) / timing::kAccess;
  return now + k * timing::kAccess;
}

// The time of the access after a retrace wait, for every path: the poll at `low` saw the
// display drawing, and it stops drawing at `drawing_ends`. The high loop polls from the poll
// after `low` on until the first poll at or after `drawing_ends`, which reads bit 0 high; the
// access follows that poll.
MachineTime AccessAfterRetraceWait(MachineTime low, MachineTime drawing_ends) {
  return FirstPollAtOrAfter(low + timing::kAccess, drawing_ends) + timing::kAccess;
}

// The next machine's id.
std::atomic<std::uint64_t> next_machine_id{1};

}  // namespace

Machine::Machine() : id_(next_machine_id.fetch_add(1, std::memory_order_relaxed)) {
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

void Machine::Touch(const std::uint8_t* p) {
  const bool cga = p >= cga_memory_.data() && p < cga_memory_.data() + cga_memory_.size();
  const auto at = static_cast<std::size_t>(p - (cga ? cga_memory_.data() : mda_memory_.data()));
  if (at >= kPageBytes) return;
  stamps_[at / 2] = ++cell_writes_;
  row_stamps_[at / 2 / kScreenColumns] = cell_writes_;
}

void Machine::TouchCells(std::uint16_t offset, std::int64_t n) {
  const auto first = stamps_.begin() + offset / 2;
  std::fill(first, first + n, ++cell_writes_);
  if (n <= 0) return;
  const auto first_row = row_stamps_.begin() + offset / 2 / kScreenColumns;
  const auto last_row = row_stamps_.begin() + (offset / 2 + n - 1) / kScreenColumns;
  std::fill(first_row, last_row + 1, cell_writes_);
}

void Machine::TouchPage() {
  stamps_.fill(++cell_writes_);
  row_stamps_.fill(cell_writes_);
}

std::uint8_t Machine::ReadByte(std::uint16_t segment, std::uint16_t offset) {
  const std::uint8_t* p = CellByte(segment, offset);
  const std::uint8_t value = p ? *p : 0xFF;  // nothing answers: the bus floats high
  SpendAccess();
  return value;
}

void Machine::WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  if (std::uint8_t* p = CellByte(segment, offset)) {
    *p = value;
    Touch(p);
  }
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
  if (std::uint8_t* lo = CellByte(segment, offset)) {
    *lo = static_cast<std::uint8_t>(value);
    Touch(lo);
  }
  if (std::uint8_t* hi = CellByte(segment, static_cast<std::uint16_t>(offset + 1))) {
    *hi = static_cast<std::uint8_t>(value >> 8);
    Touch(hi);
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

MachineTime Machine::RetraceEnd(std::uint16_t port, MachineTime t0) const {
  // The wait is two polls loops: for bit 0 low (the display drawing), then for bit 0 high (it
  // stopped drawing). Each poll is kAccess after the one before, from the time the loop begins,
  // and the loop's last poll reads the value it waits for. On the colour adapter bit 0 is low
  // during the first 640 periods of each of the first 200 lines of a frame; on the monochrome
  // adapter it is low during the first 658 periods of every line.
  const bool cga = port == cga::kStatusPort;
  const MachineTime line_len = cga ? cga::kLine : mda::kLine;
  const MachineTime drawn = cga ? kCgaBlankingStart : mda::kLine - mda::kSync;
  // Bit 0 low: the first poll at or after the next time the display draws.
  MachineTime line_start, pos;
  bool drawing;
  if (cga) {
    const MachineTime frame_start = t0 - t0 % cga::kFrame;
    const MachineTime line = (t0 - frame_start) / cga::kLine;
    line_start = frame_start + line * cga::kLine;
    pos = t0 - line_start;
    drawing = line < cga::kDisplayedLines && pos < drawn;
    if (!drawing) {
      line_start =
          line + 1 < cga::kDisplayedLines ? line_start + line_len : frame_start + cga::kFrame;
    }
  } else {
    line_start = t0 - t0 % line_len;
    pos = t0 - line_start;
    drawing = pos < drawn;
    if (!drawing) line_start += line_len;
  }
  const MachineTime low = drawing ? t0 : FirstPollAtOrAfter(t0, line_start);
  return AccessAfterRetraceWait(low, line_start + drawn);
}

void Machine::RetraceCellPlainly(const CellRun& run, std::int64_t i) {
  PollStatus(run.status_port, 1, 0);
  PollStatus(run.status_port, 1, 1);
  const auto offset = static_cast<std::uint16_t>(run.offset + 2 * i);
  switch (run.op) {
    case CellRun::Op::kWriteWord:
      WriteWord(run.segment, offset,
                run.source ? static_cast<std::uint16_t>(run.source[i]) : run.word);
      break;
    case CellRun::Op::kWriteAttr:
      WriteByte(run.segment, static_cast<std::uint16_t>(offset + 1),
                static_cast<std::uint8_t>(run.word));
      break;
    case CellRun::Op::kWriteCharAttr:
      WriteByte(run.segment, offset, static_cast<std::uint8_t>(run.chars[i]));
      WriteByte(run.segment, static_cast<std::uint16_t>(offset + 1),
                static_cast<std::uint8_t>(run.word));
      break;
    case CellRun::Op::kReadWord:
      run.dest[i] = static_cast<std::int16_t>(ReadWord(run.segment, offset));
      break;
  }
}

namespace {

// The accesses of cells first .. first + n - 1 of a run, on the bytes that byte(k, 0) (the
// character) and byte(k, 1) (the attribute) give for its k-th cell, or nullptr for none.
template <typename Byte>
void ApplyTo(const CellRun& run, std::int64_t first, std::int64_t n, Byte&& byte) {
  switch (run.op) {
    case CellRun::Op::kWriteWord:
      for (std::int64_t k = 0; k < n; ++k) {
        const auto v = run.source ? static_cast<std::uint16_t>(run.source[first + k]) : run.word;
        if (std::uint8_t* ch = byte(k, 0)) *ch = static_cast<std::uint8_t>(v);
        if (std::uint8_t* attr = byte(k, 1)) *attr = static_cast<std::uint8_t>(v >> 8);
      }
      break;
    case CellRun::Op::kWriteAttr:
      for (std::int64_t k = 0; k < n; ++k) {
        if (std::uint8_t* attr = byte(k, 1)) *attr = static_cast<std::uint8_t>(run.word);
      }
      break;
    case CellRun::Op::kWriteCharAttr:
      for (std::int64_t k = 0; k < n; ++k) {
        if (std::uint8_t* ch = byte(k, 0)) *ch = static_cast<std::uint8_t>(run.chars[first + k]);
        if (std::uint8_t* attr = byte(k, 1)) *attr = static_cast<std::uint8_t>(run.word);
      }
      break;
    case CellRun::Op::kReadWord:
      for (std::int64_t k = 0; k < n; ++k) {
        const std::uint8_t* ch = byte(k, 0);
        const std::uint8_t* attr = byte(k, 1);
        run.dest[first + k] =
            static_cast<std::int16_t>((attr ? *attr : 0xFF) << 8 | (ch ? *ch : 0xFF));
      }
      break;
  }
}

}  // namespace

void Machine::ApplyCells(const CellRun& run, std::int64_t first, std::int64_t n) {
  // A run on the screen page is one stretch of an adapter's memory (both hold the page whole);
  // any other run has each byte looked up: mirrored memory, or nothing (the open bus).
  const auto offset = static_cast<std::uint16_t>(run.offset + 2 * first);
  std::uint8_t* const base = CellByte(run.segment, offset);
  const bool writes = run.op != CellRun::Op::kReadWord;
  if (base != nullptr && offset + 2 * n <= kPageBytes) {
    if (writes) TouchCells(offset, n);
    // A cell's bytes are a word's bytes in little-endian order, as buffer elements hold them
    // on such a host: the words move as they are.
    const auto bytes = static_cast<std::size_t>(2 * n);
    if constexpr (std::endian::native == std::endian::little) {
      if (run.op == CellRun::Op::kWriteWord && run.source != nullptr) {
        std::memcpy(base, run.source + first, bytes);
        return;
      }
      if (run.op == CellRun::Op::kReadWord) {
        std::memcpy(run.dest + first, base, bytes);
        return;
      }
    }
    ApplyTo(run, first, n, [base](std::int64_t k, int high) { return base + 2 * k + high; });
  } else {
    ApplyTo(run, first, n, [&](std::int64_t k, int high) {
      std::uint8_t* p = CellByte(run.segment, static_cast<std::uint16_t>(offset + 2 * k + high));
      if (p != nullptr && writes) Touch(p);
      return p;
    });
  }
}

void Machine::RetraceRun(const CellRun& run) {
  if (run.status_port != cga::kStatusPort && run.status_port != mda::kStatusPort) {
    throw std::invalid_argument("RetraceRun: not a status port");
  }
  const int accesses = run.op == CellRun::Op::kWriteCharAttr ? 2 : 1;
  const MachineTime cost = accesses * timing::kAccess;
  std::int64_t i = 0;
  while (i < run.count) {
    if (pace_ == Pace::kInstant) {
      // No time passes while drawing: for each cell two reads of the status register and its
      // accesses, all at this moment.
      ApplyCells(run, i, run.count - i);
      accesses_ += static_cast<std::uint64_t>((2 + accesses) * (run.count - i));
      return;
    }
    // Every cell whose wait and accesses end before the next event is done in one step: no
    // hook can see the machine in between, and every poll and access lies on the grid of
    // kAccess periods from the run's start, so their number is the time spent over kAccess.
    const MachineTime start = now_;
    MachineTime t = now_;
    std::int64_t j = i;
    const bool cga = run.status_port == cga::kStatusPort;
    MachineTime line_start = -1;  // the displayed line the last cell ended in, once known
    int line = 0;
    while (j < run.count) {
      if (cga && line_start >= 0 && line + 1 < cga::kDisplayedLines) {
        // The steady state: t lies in the blanking of displayed line `line`, so the next cells
        // land one per line from the next one on (see kLatestAccessInLine). The k-th of them
        // sees the display drawing at the first poll of t's grid at or after its line's start,
        // and ends its wait as every wait does. Whole stretches are reckoned at once.
        const MachineTime first_line = line_start + cga::kLine;
        const auto end_of = [&](std::int64_t k) {
          const MachineTime line_k = first_line + k * cga::kLine;
          const MachineTime low = FirstPollAtOrAfter(t, line_k);
          return AccessAfterRetraceWait(low, line_k + kCgaBlankingStart) + cost;
        };
        const std::int64_t by_lines = cga::kDisplayedLines - 1 - line;
        const std::int64_t by_cells = run.count - j;
        // Cells that end before the next event (end_of(k) < next_event_): at most those whose
        // earliest end does, and all but the last of those for certain, since a cell ends less
        // than kAccess after its earliest end.
        const MachineTime first_earliest_end = first_line + kEarliestAccessInLine + cost;
        std::int64_t by_time = next_event_ > first_earliest_end
                                   ? (next_event_ - 1 - first_earliest_end) / cga::kLine + 1
                                   : 0;
        if (by_time > 0 && end_of(by_time - 1) >= next_event_) --by_time;
        const std::int64_t n = std::min({by_lines, by_cells, by_time});
        if (n > 0) {
          t = end_of(n - 1);
          j += n;
          line += static_cast<int>(n);
          line_start += n * cga::kLine;
        }
        if (n == by_time && by_time < std::min(by_lines, by_cells)) break;  // an event is next
        continue;
      }
      const MachineTime end = RetraceEnd(run.status_port, t) + cost;
      if (end >= next_event_) break;
      if (cga) {
        const MachineTime access = end - cost;
        const MachineTime frame_start = access - access % cga::kFrame;
        line = static_cast<int>((access - frame_start) / cga::kLine);
        line_start = frame_start + line * cga::kLine;
      }
      t = end;
      ++j;
    }
    ApplyCells(run, i, j - i);
    accesses_ += static_cast<std::uint64_t>((t - start) / timing::kAccess);
    now_ = t;
    i = j;
    // The cell that meets an event, the plain way, so that the event comes at its moment.
    if (i < run.count) RetraceCellPlainly(run, i++);
  }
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
  while (!mouse_pending_.empty()) {
    mouse_.Deliver(mouse_pending_.front(), now_);
    mouse_pending_.pop_front();
  }
}

bool Machine::KeyWaiting() {
  // A look that follows an empty look with nothing in between is a busy wait for a key. Keys
  // arrive only at frame boundaries (from a presenter's frame handler), from the key-wait
  // handler, or from the idle handler, which says when: every look before that moment would
  // find the buffer empty too, so skip to the first look at or after it, exactly as a plain
  // loop would get there.
  if (key_count_ == 0 && accesses_ == idle_mark_ && now_ == idle_time_) {
    MachineTime next_look = FirstPollAtOrAfter(now_, next_frame_);
    if (on_idle) next_look = FirstPollAtOrAfter(now_, std::max(now_, on_idle(next_look)));
    SkipPollsUntil(next_look);
  }
  ++accesses_;
  Spend(timing::kAccess);
  if (key_count_ == 0) on_key_wait();
  if (key_count_ > 0) return true;
  idle_mark_ = accesses_;
  idle_time_ = now_;
  return false;
}

void Machine::LookAtMouse(bool at_queue) {
  // The driver's services cost nothing, so a loop of them alone would never let time pass: no
  // frame boundary, no presenter, no event could ever come. A look right after one that found
  // nothing, with nothing in between, is therefore a wait, as with the keyboard: nothing can come
  // before the next frame boundary or what the idle handler says, so go there at once. A look
  // finds something when an event came since the look before it, or when one waits in the queue
  // it looks at.
  const auto finds = [&](std::uint64_t come_before) {
    return mouse_.EventsCome() != come_before || (at_queue && mouse_.EventWaiting());
  };
  const std::uint64_t come_before = mouse_come_;
  if (mouse_found_nothing_ && accesses_ == mouse_mark_ && now_ == mouse_time_ &&
      !finds(come_before)) {
    MachineTime next_look = FirstPollAtOrAfter(now_, next_frame_);
    if (on_idle) next_look = FirstPollAtOrAfter(now_, std::max(now_, on_idle(next_look)));
    SkipPollsUntil(next_look);
    on_mouse_wait();
  }
  mouse_found_nothing_ = !finds(come_before);
  mouse_come_ = mouse_.EventsCome();
  mouse_mark_ = accesses_;
  mouse_time_ = now_;
}

bool Machine::TakeKey(Key& key) {
  ++accesses_;
  Spend(timing::kAccess);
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

bool Machine::TypeMouse(const MouseInput& input) {
  if (interrupts_enabled_) return mouse_.Deliver(input, now_);
  // The mouse interrupt waits for the unmask, as the keyboard's does.
  if (mouse_pending_.size() >= MouseDriver::kQueueSize) return false;
  mouse_pending_.push_back(input);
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
  Spend(timing::kAccess);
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
  // An event on the way is met where a plain loop meets it: at the first poll at or after it.
  while (next_event_ <= t) {
    const MachineTime poll = FirstPollAtOrAfter(now_, next_event_);
    accesses_ += static_cast<std::uint64_t>((poll - now_) / timing::kAccess);
    now_ = poll;
    ProcessEvents();
  }
  accesses_ += static_cast<std::uint64_t>((t - now_) / timing::kAccess);
  now_ = t;
}

void Machine::SpendAccess() {
  ++accesses_;
  if (pace_ == Pace::kAdapter) Spend(timing::kAccess);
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
      next_tick_ += timing::kTick;
    } else {
      const std::int64_t frame = next_frame_ / cga::kFrame;
      next_frame_ += cga::kFrame;
      on_frame(frame);
    }
    next_event_ = std::min(next_tick_, next_frame_);
  }
}

void Machine::DeliverTick() {
  ticks_ = (ticks_ + 1) % timing::kTicksPerDay;
}

std::span<const std::uint8_t> Machine::DisplayMemory() const {
  if (mode_.mode == 7) return mda_memory_;
  return cga_memory_;
}

std::span<std::uint8_t> Machine::MutableDisplayMemory() {
  damage_tracked_ = false;
  TouchPage();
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
