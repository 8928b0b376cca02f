// The emulated PC: cell memory of the colour and the monochrome adapter, the adapters' status
// registers on the machine clock, the BIOS timer tick, the interrupt flag, the BIOS keyboard
// buffer, the border register, the cursor of the BIOS text output and the random generator.
//
// Time moves only by what the program does: every status read and cell access costs
// clock::kAccess periods, and polling loops are fast-forwarded to the poll that sees the change,
// exactly as plain polling would. Presenters and recorders attach to the frame boundaries.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <span>
#include <stdexcept>
#include <string_view>

#include "kestrel/cga.h"

namespace kestrel {

// A key as the BIOS keeps it: a character, or character 0 and a scan code for an extended key.
struct Key {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  static constexpr Key Char(std::uint8_t c) { return Key{c, 0}; }
  static constexpr Key Extended(std::uint8_t scan_code) { return Key{0, scan_code}; }
  bool IsExtended() const { return ch == 0; }
  friend bool operator==(const Key&, const Key&) = default;
};

struct VideoMode {
  std::uint8_t mode = 3;
  std::uint8_t columns = 80;
};

// Thrown by EndProgram: unwinds the program back to its entry.
struct ProgramEnd {};

// How much machine time drawing costs. kAdapter: every cell access and status read costs
// clock::kAccess and the retrace waits last as long as on the real adapter (the look and the
// pace of the original hardware). kInstant: cell accesses and retrace waits cost nothing, so a
// window appears at once; pauses, ticks, key looks and blinking keep their real time.
enum class Pace { kAdapter, kInstant };

class Machine {
 public:
  static constexpr int kKeyBufferSize = 15;

  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- The platform operations of the cell routines ---
  VideoMode GetVideoMode() const { return mode_; }
  std::uint8_t ReadByte(std::uint16_t segment, std::uint16_t offset);
  void WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
  std::uint16_t ReadWord(std::uint16_t segment, std::uint16_t offset);
  void WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);
  // Reads a status port (3DAh or 3BAh) until (value & mask) == want and returns the last value
  // read: the same reads at the same times as a plain loop of In(), done without the loop.
  std::uint8_t PollStatus(std::uint16_t port, std::uint8_t mask, std::uint8_t want);
  void DisableInterrupts() { interrupts_enabled_ = false; }
  void EnableInterrupts();
  bool InterruptsEnabled() const { return interrupts_enabled_; }

  // --- BIOS services that the console services build on ---
  // One look at the keyboard buffer (costs one access). With the buffer empty, the key-wait
  // handler, if any, runs first and may type a key.
  bool KeyWaiting();
  // Takes the oldest key from the buffer into key; false when the buffer is empty.
  bool TakeKey(Key& key);
  std::uint32_t TickCount() const { return ticks_; }
  // Polls the tick count until it changes from its current value.
  void WaitForTickChange();
  std::mt19937& RandomGenerator() { return random_; }
  // The state of the BIOS text output: cursor (1-based), current colour, the key legend line.
  struct TextOutput {
    int row = 1;
    int col = 1;
    int fg = 7;
    int bg = 0;
    bool legend_shown = false;
  };
  TextOutput text;
  // Marks the program as ended and unwinds it with ProgramEnd.
  [[noreturn]] void End();
  bool Ended() const { return ended_; }

  // --- Outside view: tests, presenters, recorders, the keyboard ---
  MachineTime Now() const { return now_; }
  Pace GetPace() const { return pace_; }
  void SetPace(Pace pace) { pace_ = pace; }
  // Lets time pass without any access (the program doing other work).
  void Advance(MachineTime periods);
  void SetVideoMode(std::uint8_t mode, std::uint8_t columns = 80) { mode_ = {mode, columns}; }
  // The cell memory of the active display (B000h in mode 7, else B800h) from offset 0.
  std::span<const std::uint8_t> DisplayMemory() const;
  std::span<std::uint8_t> MutableDisplayMemory();
  // One cell of the 80x25 page of the active display, 1-based; character low, attribute high.
  std::uint16_t CellAt(int row, int col) const;
  // The whole 80x25 page of the active display.
  ScreenCells Page() const;
  std::uint8_t Border() const { return colour_select_.Border(); }
  cga::ModeControl ModeControlRegister() const { return mode_control_; }
  cga::ColourSelect ColourSelectRegister() const { return colour_select_; }
  // True in the visible half of the blink cycle.
  bool BlinkOn() const { return (now_ / cga::kFrame / cga::kBlinkFrames) % 2 == 0; }
  // A key arriving from the keyboard. With interrupts masked it waits until they are unmasked.
  // Returns false when the key is dropped because the buffer is full.
  bool TypeKey(Key key);
  // A key put straight into the buffer (type-ahead, key scripts). False when the buffer is full.
  bool PutKey(Key key);
  int KeysInBuffer() const { return key_count_; }
  std::uint64_t KeysDropped() const { return keys_dropped_; }
  std::uint64_t AccessCount() const { return accesses_; }

  // Runs after machine time has crossed a frame boundary, with the frame's number.
  std::function<void(std::int64_t frame)> on_frame;
  // Runs when the program looks at an empty keyboard buffer.
  std::function<void()> on_key_wait;
  // Runs at the start of every pause, before it waits, with the ticks it will count.
  std::function<void(std::int32_t ticks)> on_pause;

 private:
  std::uint8_t* CellByte(std::uint16_t segment, std::uint16_t offset);
  std::uint8_t StatusAt(std::uint16_t port, MachineTime t) const;
  MachineTime NextStatusChange(std::uint16_t port, MachineTime t) const;
  void Spend(MachineTime periods);
  // One cell-memory access or port access: counted, and costing kAccess at the adapter's pace.
  void SpendAccess();
  void SkipPollsUntil(MachineTime t);
  void ProcessEvents();
  void DeliverTick();

  VideoMode mode_;
  Pace pace_ = Pace::kAdapter;
  std::array<std::uint8_t, cga::kMemoryBytes> cga_memory_{};
  std::array<std::uint8_t, mda::kMemoryBytes> mda_memory_{};
  cga::ModeControl mode_control_;
  cga::ColourSelect colour_select_;

  MachineTime now_ = 0;
  MachineTime next_tick_ = clock::kTick;
  MachineTime next_frame_ = cga::kFrame;
  MachineTime next_event_ = cga::kFrame < clock::kTick ? cga::kFrame : clock::kTick;
  std::uint64_t accesses_ = 0;

  bool interrupts_enabled_ = true;
  bool tick_pending_ = false;
  std::uint32_t ticks_ = 0;

  std::array<Key, kKeyBufferSize> keys_{};
  int key_head_ = 0;
  int key_count_ = 0;
  std::deque<Key> keys_pending_;
  std::uint64_t keys_dropped_ = 0;

  // Where the last empty look at the keyboard buffer left the machine (see KeyWaiting).
  std::uint64_t idle_mark_ = ~std::uint64_t{0};
  MachineTime idle_time_ = -1;

  std::mt19937 random_;
  bool ended_ = false;
};

}  // namespace kestrel
