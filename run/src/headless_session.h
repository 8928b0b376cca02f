// The headless part of a run: a key script stands in for the person at the keyboard, and
// snapshots of the screen are taken at every pause, every key wait and the end, in memory and,
// if asked, as files with an index. The frames, the recording and the end go through the
// session core like every run's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "kestrel/capture/output_file.h"
#include "kestrel/capture/pictures.h"
#include "kestrel/capture/psf_font.h"
#include "kestrel/pc/machine.h"
#include "kestrel/run/headless.h"
#include "kestrel/run/keyscript.h"

namespace kestrel {

// Thrown at a key wait when the script has no key left.
struct KeyScriptEnded {};

// What a headless session writes besides the snapshots it keeps in memory.
struct HeadlessOptions {
  // Where snapshots go as files (none: kept in memory only).
  std::optional<std::filesystem::path> snapshot_dir;
  std::vector<SnapshotFormat> formats = {SnapshotFormat::kBin};  // the files' formats
  std::optional<PsfFont> font;                                   // needed for png
  int cell_width = 8;  // dots of a cell's width in png pictures: 8 or 9
  bool keep = true;    // keep every snapshot in memory
  std::function<void(const Snapshot&)> on_snapshot;  // each snapshot as it is taken
};

// The key script at the key waits and the snapshots, hooked into the machine for as long as it
// lives.
class HeadlessSession {
 public:
  // Hooks the session into the machine. With a snapshot folder, it is created if need be, the
  // files an earlier run wrote there (index.tsv and numbered snapshots) are removed, every other
  // file is left alone, and index.tsv is started. Throws std::runtime_error naming the file and
  // the reason when the folder cannot be written.
  HeadlessSession(Machine& machine, KeyScript script, HeadlessOptions options = {});
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  // Takes the "end" snapshot and closes the index.
  void ProgramEnded();
  // Closes the index when the run stops otherwise (the key script ran out, the program threw).
  void Stopped();
  // The snapshots kept so far, handed over: the session keeps none after.
  std::vector<Snapshot> TakeSnapshots() { return std::move(snapshots_); }
  // Keys of the script not typed yet (its waits left out).
  std::size_t keys_left() const;

 private:
  // The program looks at an empty keyboard buffer: a "key" snapshot, then the script's next key,
  // or its next wait: until that has passed the looks find the buffer empty.
  void AtKeyWait();
  // The step at next_key_ at a key wait: a key typed, or a wait begun, counted from from.
  void NextStep(MachineTime from);
  void Take(SnapshotEvent event, std::int32_t pause_ticks);
  void WriteIndexLine(const Snapshot& s);
  // Past 9,999 snapshots the names grow a digit: every file written so far is renamed to the
  // new width and the index written again from the one written so far, so that the names keep
  // sorting in order. Nothing of the earlier snapshots is needed in memory.
  void WidenNames(int width);

  Machine& machine_;
  KeyScript script_;
  std::size_t next_key_ = 0;
  std::optional<MachineTime> wait_until_;  // in a wait: when it ends
  HookHandle wait_idle_hook_;              // in a wait: the idle looks skip to its end
  std::vector<Snapshot> snapshots_;
  int taken_ = 0;  // snapshots taken, kept or not
  HeadlessOptions options_;
  std::optional<OutputFile> index_;
  int name_width_ = 4;
  HookHandle pause_hook_, key_wait_hook_;
};

}  // namespace kestrel
