/// \file
/// The clock, the display adapters' timing and their registers, as the emulated PC models them.
///
/// All time is machine time: a count of master-clock periods at 14,318,160 Hz. Every rate of the
/// machine divides it exactly, so every event lands on a whole period.
#pragma once

#include <cstdint>

#include "kestrel/pc/screen_cells.h"

namespace kestrel {

/// Machine time: a count of master-clock periods since the machine started.
using MachineTime = std::int64_t;

/// The master clock and the rates that divide it.
namespace timing {
inline constexpr std::int64_t kMasterHz = 14'318'160;  ///< master-clock periods a second
/// One status-register read or one cell-memory access (about 1 us).
inline constexpr MachineTime kAccess = 14;
/// Timer input (master / 12) and the BIOS tick, 65,536 timer periods: 18.20648193359375 Hz.
inline constexpr MachineTime kPitPeriod = 12;
inline constexpr MachineTime kTick = 65'536 * kPitPeriod;  ///< one BIOS tick: 786,432 periods
/// The BIOS tick count wraps to 0 at midnight.
inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;
inline constexpr double kTicksPerSecond = 18.20648193359375;  ///< BIOS ticks a second

/// Machine time in whole microseconds, rounded down.
inline constexpr std::int64_t ToMicroseconds(MachineTime t) {
  return t * 1'000'000 / kMasterHz;
}
/// Machine time in seconds.
inline constexpr double ToSeconds(MachineTime t) {
  return static_cast<double>(t) / static_cast<double>(kMasterHz);
}
}  // namespace timing

/// Colour adapter, 80x25 text: 114 character times a line, 262 lines a frame.
namespace cga {
inline constexpr std::uint16_t kSegment = 0xB800;          ///< cell memory segment
inline constexpr std::uint16_t kModeControlPort = 0x3D8;   ///< mode control register
inline constexpr std::uint16_t kColourSelectPort = 0x3D9;  ///< colour select register (border)
inline constexpr std::uint16_t kStatusPort = 0x3DA;        ///< status register
inline constexpr std::uint32_t kMemoryBytes = 0x4000;      ///< 16 KiB, mirrored through B800..BFFF

inline constexpr MachineTime kCharTime = 8;  ///< one character time: master / 8
inline constexpr int kCharsPerLine = 114;    ///< character times in a scan line
inline constexpr int kDisplayedChars = 80;   ///< displayed ones; the rest are blanking
inline constexpr MachineTime kLine = kCharTime * kCharsPerLine;  ///< 912
inline constexpr int kLinesPerFrame = 262;                       ///< scan lines in a frame
inline constexpr int kDisplayedLines = 200;        ///< displayed ones; the rest are blanking
inline constexpr int kVerticalRetraceFirst = 224;  ///< the first line of vertical retrace
inline constexpr int kVerticalRetraceEnd = 240;    ///< one past the last retrace line
inline constexpr MachineTime kFrame = kLine * kLinesPerFrame;  ///< 238,944
/// Character blink: the phase changes every 16 frames.
inline constexpr int kBlinkFrames = 16;

/// Mode control register, port 3D8h (write only). Power-on value for 80x25 colour text: 29h.
struct ModeControl {
  std::uint8_t value = 0x29;                                ///< the register as last written
  bool HighResolutionText() const { return value & 0x01; }  ///< bit 0: 80 columns (else 40)
  bool Graphics() const { return value & 0x02; }            ///< bit 1: graphics instead of text
  bool ColourBurstOff() const { return value & 0x04; }      ///< bit 2: monochrome composite signal
  bool VideoEnabled() const { return value & 0x08; }        ///< bit 3: display on
  bool HighResolutionGraphics() const { return value & 0x10; }  ///< bit 4: 640-dot graphics
  /// bit 5: attribute bit 7 blinks (else it brightens the background)
  bool BlinkEnabled() const { return value & 0x20; }
};

/// Colour select register, port 3D9h (write only).
struct ColourSelect {
  std::uint8_t value = 0x00;                               ///< the register as last written
  std::uint8_t Border() const { return value & 0x0F; }     ///< bits 0..3: border (overscan) colour
  bool IntenseBackground() const { return value & 0x10; }  ///< bit 4: bright graphics background
  bool AlternatePalette() const { return value & 0x20; }   ///< bit 5: graphics palette select
};

/// Status register, port 3DAh (read only).
namespace status {
inline constexpr std::uint8_t kDisplayInactive = 0x01;  ///< bit 0: not drawing (any blanking)
inline constexpr std::uint8_t kLightPenTrigger = 0x02;  ///< bit 1: light pen latch set (never here)
inline constexpr std::uint8_t kLightPenSwitch = 0x04;   ///< bit 2: light pen switch (never here)
inline constexpr std::uint8_t kVerticalRetrace = 0x08;  ///< bit 3: vertical retrace in progress
}  // namespace status
}  // namespace cga

/// Monochrome adapter: a simpler timing model (the demonstration never runs in mode 7). Lines of
/// 777 periods (about 18,432 a second), horizontal sync high for the last 119 of them, 370 lines.
namespace mda {
inline constexpr std::uint16_t kSegment = 0xB000;      ///< cell memory segment
inline constexpr std::uint16_t kStatusPort = 0x3BA;    ///< status register
inline constexpr std::uint32_t kMemoryBytes = 0x1000;  ///< 4 KiB, mirrored through B000..B7FF
inline constexpr MachineTime kLine = 777;              ///< one scan line
inline constexpr MachineTime kSync = 119;              ///< horizontal sync at the end of each line
inline constexpr int kLinesPerFrame = 370;             ///< scan lines in a frame
/// Status register, port 3BAh (read only).
namespace status {
inline constexpr std::uint8_t kHorizontalSync = 0x01;  ///< bit 0: horizontal sync
inline constexpr std::uint8_t kVideo = 0x08;           ///< bit 3: video dot stream (reads 0 here)
}  // namespace status
}  // namespace mda

}  // namespace kestrel
