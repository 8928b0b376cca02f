// The headless run's backend: a key script stands in for the person at the keyboard, and
// snapshots of the screen are taken at every pause, every key wait and the end, in memory and,
// if asked, as files with an index. The session core runs it like every other backend, unpaced:
// machine time as fast as the host allows.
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
#include "kestrel/term/detail/session.h"

namespace kestrel::kestrel_internal {

// Thrown at a key wait when the script has no key left.
struct KeyScriptEnded {};

// What a headless session writes besides the snapshots it keeps in memory.
struct HeadlessOptions {
  // Where snapshots go as files (none: kept in memory only).
  std::optional<std::filesystem::path> snapshot_dir;
  std::vector<SnapshotFormat> formats = {SnapshotFormat::kBin};  // the files' formats
  std::optional<PsfFont> font;                                   // needed for png
  int cell_width = 8;               // dots of a cell's width in png pictures: 8 or 9
  Aspect aspect = Aspect::kSquare;  // the png pictures' shape
  bool keep = true;                 // keep every snapshot in memory
  std::function<void(const Snapshot&)> on_snapshot;  // each snapshot as it is taken
};

// The key script at the key waits and the snapshots.
class ScriptBackend final : public SessionBackend {
 public:
  // A backend for a run on machine. With a snapshot folder, it is created if need be, the
  // files an earlier run wrote there (index.tsv and numbered snapshots) are removed, every other
  // file is left alone, and index.tsv is started. Throws std::runtime_error naming the file and
  // the reason when the folder cannot be written.
  ScriptBackend(Machine& machine, KeyScript script, HeadlessOptions options = {});
  ScriptBackend(const ScriptBackend&) = delete;
  ScriptBackend& operator=(const ScriptBackend&) = delete;

  bool Paced() const override { return false; }
  // At the program's end, the "end" snapshot; then, however the run ended, the index closed.
  void Finish(const Frame& frame, bool program_ended) override;
  // The program looks at an empty keyboard buffer, or waits for the mouse: a "key" snapshot, then
  // the script's next step (a key, a mouse event), or its next wait: until that has passed the
  // looks find nothing.
  void AtKeyWait() override;
  // A "pause" snapshot.
  void AtPause(std::int32_t ticks) override { Take(SnapshotEvent::kPause, ticks); }
  // In a wait, the looks skip to its end at once, the frames and ticks on the way passing as
  // they would.
  MachineTime IdleLook(MachineTime next_look) override {
    return wait_until_ ? *wait_until_ : next_look;
  }
  // Closes the index when the run stops before the session does (its files could not be
  // opened); nothing once closed.
  void Stopped();
  // The snapshots kept so far, handed over: the session keeps none after.
  std::vector<Snapshot> TakeSnapshots() { return std::move(snapshots_); }
  // Keys of the script not typed yet (its waits left out).
  std::size_t keys_left() const;

 private:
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
  std::vector<Snapshot> snapshots_;
  int taken_ = 0;  // snapshots taken, kept or not
  HeadlessOptions options_;
  std::optional<OutputFile> index_;
  int name_width_ = 4;
};

}  // namespace kestrel::kestrel_internal
