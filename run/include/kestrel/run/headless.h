/// \file
/// Snapshots of headless runs: the screen at every pause, every key wait and the end, kept in
/// memory and, if asked, written as files (BIN screen images, text, HTML or PNG) with an index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrel/capture/pictures.h"

namespace kestrel {

/// What a snapshot was taken at.
enum class SnapshotEvent {
  kPause,  ///< the start of a pause, before it waits
  kKey,    ///< a key wait: the program looks at an empty keyboard buffer
  kEnd,    ///< the program's end
};
/// The event's name, as index.tsv writes it: "pause", "key" or "end".
std::string_view SnapshotEventName(SnapshotEvent event);

/// The screen at one event of a headless run.
struct Snapshot {
  int seq = 0;                                  ///< its number in the run, from 1
  SnapshotEvent event = SnapshotEvent::kPause;  ///< what it was taken at
  std::int64_t time_us = 0;      ///< machine time since the start, in whole microseconds
  std::uint32_t ticks = 0;       ///< the BIOS tick count
  std::uint8_t border = 0;       ///< the border colour
  std::int32_t pause_ticks = 0;  ///< the ticks a "pause" event will count
  ScreenCells cells{};           ///< character, attribute, ... row by row
  /// Its file name with that extension: seq in at least width digits, NNNN.bin.
  std::string FileName(std::string_view extension = "bin", int width = 4) const;
};

}  // namespace kestrel
