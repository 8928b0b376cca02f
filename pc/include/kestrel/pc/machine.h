/// \file
/// The emulated PC: cell memory of the colour and the monochrome adapter, the adapters' status
/// registers on the machine clock, the BIOS timer tick, the interrupt flag, the BIOS keyboard
/// buffer, the border register, the cursor of the BIOS text output and the random generator.
///
/// Time moves only by what the program does: every status read and cell access costs
/// timing::kAccess periods, and polling loops are fast-forwarded to the poll that sees the change,
/// exactly as plain polling would. Presenters and recorders attach to the frame boundaries.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <stdexcept>
#include <string_view>

#include "kestrel/pc/cga.h"
#include "kestrel/pc/detail/cell_run.h"
#include "kestrel/pc/hooks.h"
#include "kestrel/pc/mouse.h"
#include "kestrel/pc/screen_cells.h"

namespace kestrel {

/// A key as the BIOS keeps it: a character, or character 0 and a scan code for an extended key.
struct Key {
  std::uint8_t ch = 0;    ///< the character; 0 for an extended key
  std::uint8_t scan = 0;  ///< the scan code of an extended key
  /// A key that types a character.
  static constexpr Key Char(std::uint8_t c) { return Key{c, 0}; }
  /// An extended key (arrows, function keys, Alt+letter): character 0 and a scan code.
  static constexpr Key Extended(std::uint8_t scan_code) { return Key{0, scan_code}; }
  /// True for an extended key.
  bool IsExtended() const { return ch == 0; }
  /// Keys are equal when character and scan code are.
  friend bool operator==(const Key&, const Key&) = default;
};

/// The video mode as the BIOS reports it.
struct VideoMode {
  std::uint8_t mode = 3;      ///< 3: 80x25 colour text (B800h); 7: monochrome text (B000h)
  std::uint8_t columns = 80;  ///< columns of a text row
};

/// Thrown by EndProgram: unwinds the program back to its entry.
struct ProgramEnd {};

/// How much machine time drawing costs. kAdapter: every cell access and status read costs
/// timing::kAccess and the retrace waits last as long as on the real adapter (the look and the
/// pace of the original hardware). kInstant: cell accesses and retrace waits cost nothing, so a
/// window appears at once; pauses, ticks, key looks and blinking keep their real time.
enum class Pace {
  kAdapter,  ///< one cell per retrace, as on the real adapter
  kInstant,  ///< drawing costs no machine time
};

/// For each cell of the page, the machine's count of cell writes (Machine::CellWrites) just after
/// the last write that touched it; 0 for a cell never written.
using CellStamps = std::array<std::uint64_t, kScreenCellCount>;
/// For each row of the page, the latest stamp of its cells: a row stamped no later than a count
/// has no cell written since.
using RowStamps = std::array<std::uint64_t, kScreenRows>;

/// The emulated PC that programs on the toolkit run on.
class Machine {
 public:
  static constexpr int kKeyBufferSize = 15;  ///< keys the BIOS keyboard buffer holds

  /// A machine at power-on: mode 3, every cell a blank in attribute 7, time 0.
  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- The platform operations of the cell routines ---
  /// The current video mode.
  VideoMode GetVideoMode() const { return mode_; }
  /// One byte of memory; outside cell memory the bus floats high (FFh). Costs one access.
  std::uint8_t ReadByte(std::uint16_t segment, std::uint16_t offset);
  /// Writes one byte of memory (nothing outside cell memory). Costs one access.
  void WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
  /// One little-endian word: a whole cell, character low. Costs one access.
  std::uint16_t ReadWord(std::uint16_t segment, std::uint16_t offset);
  /// Writes one little-endian word. Costs one access.
  void WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
  /// Reads a port: the status registers 3DAh and 3BAh; others read FFh. Costs one access.
  std::uint8_t In(std::uint16_t port);
  /// Writes a port: mode control 3D8h, colour select 3D9h; others ignore it. Costs one access.
  void Out(std::uint16_t port, std::uint8_t value);
  /// Reads a status port (3DAh or 3BAh) until (value & mask) == want and returns the last value
  /// read: the same reads at the same times as a plain loop of In(), done without the loop.
  std::uint8_t PollStatus(std::uint16_t port, std::uint8_t mask, std::uint8_t want);
  /// The cells of a run, each after a retrace wait (status bit 0 low, then high), exactly as
  /// that many PollStatus waits and accesses one after the other would do them: the same
  /// machine time, accesses, ticks and frame hooks, at the same moments. Between events (frame
  /// boundaries, ticks) whole stretches of the run are done in one step.
  void RetraceRun(const kestrel_internal::CellRun& run);
  /// Masks interrupts: a tick is latched, typed keys wait.
  void DisableInterrupts() { interrupts_enabled_ = false; }
  /// Unmasks interrupts, delivering a latched tick and the keys that waited.
  void EnableInterrupts();
  /// False while interrupts are masked.
  bool InterruptsEnabled() const { return interrupts_enabled_; }

  // --- BIOS services that the console services build on ---
  /// One look at the keyboard buffer (costs one access). With the buffer empty, the key-wait
  /// handler, if any, runs first and may type a key.
  bool KeyWaiting();
  /// Takes the oldest key from the buffer into key; false when the buffer is empty.
  bool TakeKey(Key& key);
  /// The BIOS tick count since the start (wrapping at midnight).
  std::uint32_t TickCount() const { return ticks_; }
  /// Polls the tick count until it changes from its current value.
  void WaitForTickChange();
  /// The never-seeded generator behind the console service Random.
  std::mt19937& RandomGenerator() { return random_; }
  /// The state of the BIOS text output: cursor (1-based), current colour, the key legend line.
  struct TextOutput {
    int row = 1;                ///< cursor row, 1..25
    int col = 1;                ///< cursor column, 1..80
    int fg = 7;                 ///< foreground colour, 0..31 (16..31 blinking)
    int bg = 0;                 ///< background colour, 0..15
    bool legend_shown = false;  ///< a function-key legend stands on row 25
  };
  TextOutput text;  ///< the BIOS text output's state
  /// Marks the program as ended and unwinds it with ProgramEnd.
  [[noreturn]] void End();
  /// True once End was called.
  bool Ended() const { return ended_; }

  // --- Outside view: tests, presenters, recorders, the keyboard ---
  /// Machine time since the start.
  MachineTime Now() const { return now_; }
  /// What drawing costs in machine time.
  Pace GetPace() const { return pace_; }
  /// Sets what drawing costs in machine time.
  void SetPace(Pace pace) { pace_ = pace; }
  /// Lets time pass without any access (the program doing other work).
  void Advance(MachineTime periods);
  /// Sets the video mode (7: the monochrome adapter, any other: the colour adapter).
  /// Every cell of the page counts as written (the page shown may be the other adapter's).
  void SetVideoMode(std::uint8_t mode, std::uint8_t columns = 80) {
    mode_ = {mode, columns};
    TouchPage();
  }
  /// The cell memory of the active display (B000h in mode 7, else B800h) from offset 0.
  std::span<const std::uint8_t> DisplayMemory() const;
  /// The same, to change it without any cost in time (tests and set-up). Writes through it are
  /// not stamped, so from then on the machine's writes are no longer tracked (DamageTracked).
  std::span<std::uint8_t> MutableDisplayMemory();
  /// One cell of the 80x25 page of the active display, 1-based; character low, attribute high.
  std::uint16_t CellAt(int row, int col) const;
  /// The whole 80x25 page of the active display.
  ScreenCells Page() const;
  /// The border (overscan) colour, 0..15.
  std::uint8_t Border() const { return colour_select_.Border(); }
  /// The mode control register as last written.
  cga::ModeControl ModeControlRegister() const { return mode_control_; }
  /// The colour select register as last written.
  cga::ColourSelect ColourSelectRegister() const { return colour_select_; }
  /// True in the visible half of the blink cycle.
  bool BlinkOn() const { return (now_ / cga::kFrame / cga::kBlinkFrames) % 2 == 0; }
  /// A key arriving from the keyboard. With interrupts masked it waits until they are unmasked.
  /// Returns false when the key is dropped because the buffer is full.
  bool TypeKey(Key key);
  /// A key put straight into the buffer (type-ahead, key scripts). False when the buffer is full.
  bool PutKey(Key key);
  /// Keys waiting in the buffer.
  int KeysInBuffer() const { return key_count_; }
  /// Keys dropped so far because the buffer was full.
  std::uint64_t KeysDropped() const { return keys_dropped_; }
  /// A mouse event arriving (the driver's interrupt): with interrupts masked it waits until they
  /// are unmasked. False when it is dropped because the driver's queue (or, masked, the wait)
  /// is full.
  bool TypeMouse(const MouseInput& input);
  /// The program's look at the mouse driver, which each of the driver's questions makes before
  /// it answers (MouseStatus, MousePressed, MouseReleased, MouseWheel, MouseEventWaiting,
  /// ReadMouseEvent; at_queue for the last two). It costs nothing, but a look that follows
  /// another with no access and no machine time between them, where neither finds anything (no
  /// event came since the look before, none waits in the queue a look is at), is a busy wait
  /// for the mouse, as a look at an empty keyboard buffer right after another is a busy wait for
  /// a key: machine time goes on to the first look after the next frame boundary, or to where
  /// the idle handler says (on_idle), and the mouse-wait handlers run (on_mouse_wait).
  void LookAtMouse(bool at_queue);
  /// The mouse driver, its services and its state (kestrel/pc/mouse.h).
  MouseDriver& Mouse() { return mouse_; }
  /// The mouse driver, to look at.
  const MouseDriver& Mouse() const { return mouse_; }
  /// Accesses (memory, ports, key looks, polls) made so far.
  std::uint64_t AccessCount() const { return accesses_; }

  // --- The damage record: which cells of the page were written, and when ---
  /// This machine among all machines of the process (never 0): frames name the machine their
  /// damage belongs to.
  std::uint64_t Id() const { return id_; }
  /// Writes to the page's cells so far: every write (a byte, a word, a stretch of a run, a mode
  /// change) counts one and stamps the cells it touched with the new count. Whoever keeps the
  /// count at a moment knows which cells were written since: those stamped later.
  std::uint64_t CellWrites() const { return cell_writes_; }
  /// The stamps of the page's cells (of both adapters' pages: a write to either stamps its
  /// cells).
  const CellStamps& Stamps() const { return stamps_; }
  /// The latest stamp of each row of the page.
  const RowStamps& RowStampsOf() const { return row_stamps_; }
  /// False once the cell memory was lent out to be changed without stamps
  /// (MutableDisplayMemory): the stamps no longer tell every change.
  bool DamageTracked() const { return damage_tracked_; }

  // --- Hooks: handlers added with Add, each staying while the handle it returns lives ---
  /// Runs after machine time has crossed a frame boundary, with the frame's number.
  HookList<std::int64_t> on_frame;
  /// Runs when the program looks at an empty keyboard buffer.
  HookList<> on_key_wait;
  /// Runs when the program waits for the mouse with nothing else to do (see LookAtMouse), after
  /// machine time has gone on as on_idle said; a handler may deliver mouse events (TypeMouse) or
  /// keys, which the look that waits then finds.
  HookList<> on_mouse_wait;
  /// Answers when the program waits for a key with nothing else to do (a look at an empty
  /// buffer right after another), or for the mouse (see LookAtMouse), before machine time jumps
  /// to next_look, the first look after
  /// the next frame boundary (the first moment a key can come from anywhere else). A presenter
  /// may block here and type keys; it returns the machine time of the program's next look: when
  /// a key came, its arrival; when time passed with nothing to show, that time (later than
  /// next_look if need be). The handler added last answers; with none, machine time jumps to
  /// next_look.
  HookStack<MachineTime(MachineTime next_look)> on_idle;
  /// Runs at the start of every pause, before it waits, with the ticks it will count.
  HookList<std::int32_t> on_pause;

 private:
  std::uint8_t* CellByte(std::uint16_t segment, std::uint16_t offset);
  // Stamps the cell that byte p of an adapter's memory belongs to, if it is on the page.
  void Touch(const std::uint8_t* p);
  // Stamps n cells from the one at the page's byte offset on (all on the page).
  void TouchCells(std::uint16_t offset, std::int64_t n);
  // Stamps every cell of the page.
  void TouchPage();
  std::uint8_t StatusAt(std::uint16_t port, MachineTime t) const;
  MachineTime NextStatusChange(std::uint16_t port, MachineTime t) const;
  void Spend(MachineTime periods);
  /// One cell-memory access or port access: counted, and costing kAccess at the adapter's pace.
  void SpendAccess();
  void SkipPollsUntil(MachineTime t);
  // One cell of a run the plain way: two PollStatus waits, then its accesses.
  void RetraceCellPlainly(const kestrel_internal::CellRun& run, std::int64_t i);
  // The accesses of cells first .. first + n - 1 of the run, at no cost in time (the caller
  // accounts for it).
  void ApplyCells(const kestrel_internal::CellRun& run, std::int64_t first, std::int64_t n);
  // When the retrace wait from time t0 ends at the adapter's pace: the time of the access that
  // follows it, in closed form. Valid for the status port given (3DAh or 3BAh).
  MachineTime RetraceEnd(std::uint16_t port, MachineTime t0) const;
  void ProcessEvents();
  void DeliverTick();

  VideoMode mode_;
  Pace pace_ = Pace::kAdapter;
  std::array<std::uint8_t, cga::kMemoryBytes> cga_memory_{};
  std::array<std::uint8_t, mda::kMemoryBytes> mda_memory_{};
  cga::ModeControl mode_control_;
  cga::ColourSelect colour_select_;

  MachineTime now_ = 0;
  MachineTime next_tick_ = timing::kTick;
  MachineTime next_frame_ = cga::kFrame;
  MachineTime next_event_ = cga::kFrame < timing::kTick ? cga::kFrame : timing::kTick;
  std::uint64_t accesses_ = 0;

  bool interrupts_enabled_ = true;
  bool tick_pending_ = false;
  std::uint32_t ticks_ = 0;

  std::array<Key, kKeyBufferSize> keys_{};
  int key_head_ = 0;
  int key_count_ = 0;
  std::deque<Key> keys_pending_;
  std::uint64_t keys_dropped_ = 0;

  MouseDriver mouse_;
  std::deque<MouseInput> mouse_pending_;
  /// Where the last look at the mouse driver left the machine, the driver's events so far then,
  /// and whether it found nothing (see LookAtMouse).
  std::uint64_t mouse_mark_ = 0;
  std::uint64_t mouse_come_ = 0;
  MachineTime mouse_time_ = 0;
  bool mouse_found_nothing_ = false;

  /// Where the last empty look at the keyboard buffer left the machine (see KeyWaiting).
  std::uint64_t idle_mark_ = ~std::uint64_t{0};
  MachineTime idle_time_ = -1;

  std::mt19937 random_;
  bool ended_ = false;

  std::uint64_t id_;
  std::uint64_t cell_writes_ = 0;
  CellStamps stamps_{};
  RowStamps row_stamps_{};
  bool damage_tracked_ = true;
};

}  // namespace kestrel
