/// \file
/// Headless runs: the program on the in-memory PC, with no terminal. A key script stands in for
/// the person at the keyboard, and snapshots of the screen are taken at every pause, every key
/// wait and the end, in memory and, if asked, as files (BIN screen images, text, HTML or PNG) with
/// an index; the frames can be recorded as an asciicast at machine time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/pc/machine.h"
#include "kestrel/capture/output_file.h"
#include "kestrel/capture/pictures.h"
#include "kestrel/capture/recording.h"

namespace kestrel {

/// Thrown at a key wait when the script has no key left.
struct KeyScriptEnded {};

/// The screen at one event of a headless run.
struct Snapshot {
  int seq = 0;                   ///< its number in the run, from 1
  std::string event;             ///< "pause", "key" or "end"
  std::int64_t time_us = 0;      ///< machine time since the start, in whole microseconds
  std::uint32_t ticks = 0;       ///< the BIOS tick count
  std::uint8_t border = 0;       ///< the border colour
  std::int32_t pause_ticks = 0;  ///< the ticks a "pause" event will count
  ScreenCells cells{};           ///< character, attribute, ... row by row
  /// Its file name with that extension: seq in at least width digits, NNNN.bin.
  std::string FileName(std::string_view extension = "bin", int width = 4) const;
};

/// What a headless session writes besides the snapshots it keeps in memory.
struct HeadlessOptions {
  /// Where snapshots go as files (none: kept in memory only).
  std::optional<std::filesystem::path> snapshot_dir;
  std::vector<SnapshotFormat> formats = {SnapshotFormat::kBin};  ///< the files' formats
  std::optional<PsfFont> font;                                   ///< needed for png
  /// An asciicast recording of the frames, at machine time.
  std::optional<std::filesystem::path> record;
  ColourMode record_colours = ColourMode::kDirect;  ///< the recording's colours
};

/// The program on the in-memory PC with no terminal: a key script at the key waits, snapshots
/// at every pause, key wait and the end. Lives for one run.
class HeadlessSession {
 public:
  /// Hooks the session into the machine. With a snapshot folder, it is created if need be, the
  /// files an earlier run wrote there (index.tsv and numbered snapshots) are removed, every
  /// other file is left alone, and index.tsv is started. Throws std::runtime_error naming the
  /// file and the reason when the folder or the recording cannot be written.
  HeadlessSession(Machine& machine, std::vector<Key> script, HeadlessOptions options = {});
  ~HeadlessSession();
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  /// Records the end of the program, and finishes the recording.
  void ProgramEnded();
  /// Finishes the recording when the run stops otherwise (the key script ran out).
  void Stopped();
  /// The snapshots taken so far.
  const std::vector<Snapshot>& snapshots() const { return snapshots_; }
  /// Keys of the script not typed yet.
  std::size_t keys_left() const { return script_.size() - next_key_; }

 private:
  void Take(const std::string& event, std::int32_t pause_ticks);
  void WriteIndexLine(const Snapshot& s);
  // Past 9,999 snapshots the names grow a digit: every file written so far is renamed to the
  // new width and the index written again, so that the names keep sorting in order.
  void WidenNames(int width);

  Machine& machine_;
  std::vector<Key> script_;
  std::size_t next_key_ = 0;
  std::vector<Snapshot> snapshots_;
  HeadlessOptions options_;
  std::optional<OutputFile> index_;
  int name_width_ = 4;
  std::optional<FrameRecorder> recorder_;
};

}  // namespace kestrel
