/*
 * Turns a bad set of run options into one message, or nullopt when the checks pass. The checks go
 * in a fixed order and the first failure returns, so later problems stay unreported until it is
 * mended. Range messages format the value and both limits through NumberShown, so a value just
 * past a limit never prints the same as the limit.
 */
#include "options_check.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "kestrel/pc/cp437.h"
#include "snapshot_dir.h"

namespace kestrel {

std::string NumberShown(double value) {
  if (value == 0) value = 0;  // -0 is shown as 0
  // The fewest significant digits (6 at least) that read back as the same number, in the C
  // locale whatever the program's.
  std::string shown;
  // 17 significant digits tell any two doubles apart, so a finite value stops by then: 1234567
  // fails at 6 digits (1.23457e+06) and stops at 7.
  for (int digits = 6; digits <= 17; ++digits) {
    std::ostringstream out;
    out << std::setprecision(digits) << value;
    shown = out.str();
    std::istringstream in(shown);
    double back = 0;
    if (in >> back && back == value) break;
  }
  return shown;
}

std::string OutOfRange(std::string_view value, double low, double high) {
  return SafeText(value) + " is not in the range " + NumberShown(low) + " to " + NumberShown(high);
}

std::optional<std::string> OptionsProblem(const RunOptions& o) {
  // Negated so that NaN, which fails every comparison, is refused too.
  if (!(o.speed >= kSlowestSpeed && o.speed <= kFastestSpeed)) {
    return "--speed: " + OutOfRange(NumberShown(o.speed), kSlowestSpeed, kFastestSpeed);
  }
  if (o.time_limit && !(*o.time_limit >= 0 && *o.time_limit <= kLongestTimeLimit)) {
    return "--time-limit: " + OutOfRange(NumberShown(*o.time_limit), 0, kLongestTimeLimit);
  }
  // Run puts these keys in the buffer before the program starts to read any.
  if (o.type_ahead.size() > static_cast<std::size_t>(Machine::kKeyBufferSize)) {
    return "--type-ahead holds at most " + std::to_string(Machine::kKeyBufferSize) + " keys, not " +
           std::to_string(o.type_ahead.size());
  }
  if (o.snapshot_dir && o.snapshot_dir->empty())
    return "--snapshots needs a path, not an empty one";
  if (o.record && o.record->empty()) return "--record needs a path, not an empty one";
  if (!(o.record_hold >= 0 && o.record_hold <= kLongestRecordHold)) {
    return "--record-hold: " + OutOfRange(NumberShown(o.record_hold), 0, kLongestRecordHold);
  }
  if (o.cell_width != 8 && o.cell_width != 9) {
    return "--cell-width: '" + std::to_string(o.cell_width) + "' is not one of 8, 9";
  }
  const bool png = std::find(o.snapshot_formats.begin(), o.snapshot_formats.end(),
                             SnapshotFormat::kPng) != o.snapshot_formats.end();
  // Without a folder no picture file is written, so a missing font does not matter.
  if (o.mode == RunMode::kHeadless && o.snapshot_dir && png && !o.font) {
    return "PNG snapshots need a font (RunOptions::font, PsfFont::Load)";
  }
  if (o.mode == RunMode::kHeadless && o.record && o.snapshot_dir) {
    if (auto clash = SnapshotFolderClash("the recording", *o.record, *o.snapshot_dir)) return clash;
  }
  return std::nullopt;
}

}  // namespace kestrel
