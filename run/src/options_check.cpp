#include "options_check.h"

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <sstream>

#include "kestrel/capture/gif_recording.h"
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

namespace {

// The names a recording must not have: a picture's, or a snapshot format's that is a picture of
// the screen. Such a file would be an asciicast under a name that promises something else. (.bin,
// the BIN snapshots' name, is any binary data's too: a recording may have it.)
struct PictureName {
  std::string_view extension;  // lower case, with its dot
  std::string_view what;       // what the name promises
  std::string_view format;     // the snapshot format that makes such a thing, or the nearest
};
constexpr PictureName kPictureNames[] = {
    {".png", "a PNG picture", "png"},     {".bmp", "a BMP picture", "png"},
    {".jpg", "a JPEG picture", "png"},    {".jpeg", "a JPEG picture", "png"},
    {".webp", "a WebP picture", "png"},   {".tif", "a TIFF picture", "png"},
    {".tiff", "a TIFF picture", "png"},   {".svg", "an SVG picture", "png"},
    {".txt", "a text snapshot", "txt"},   {".html", "an HTML snapshot", "html"},
    {".htm", "an HTML snapshot", "html"},
};

}  // namespace

std::optional<std::string> RecordNameProblem(const std::filesystem::path& path) {
  // The name as typed, from its last dot: ".png" alone is such a name too.
  std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const PictureName& p : kPictureNames) {
    if (p.extension != extension) continue;
    return "--record: '" + SafeText(path.string()) + "' is " + std::string(p.what) +
           "'s name, but a recording is a GIF (.gif) or an asciicast (.cast or any other name); " +
           "pictures come from --snapshots DIR with --snapshot-format " + std::string(p.format);
  }
  return std::nullopt;
}

std::optional<std::string> OptionsProblem(const RunOptions& o) {
  if (!(o.speed >= kSlowestSpeed && o.speed <= kFastestSpeed)) {
    return "--speed: " + OutOfRange(NumberShown(o.speed), kSlowestSpeed, kFastestSpeed);
  }
  if (o.time_limit && !(*o.time_limit >= 0 && *o.time_limit <= kLongestTimeLimit)) {
    return "--time-limit: " + OutOfRange(NumberShown(*o.time_limit), 0, kLongestTimeLimit);
  }
  if (o.type_ahead.size() > static_cast<std::size_t>(Machine::kKeyBufferSize)) {
    return "--type-ahead holds at most " + std::to_string(Machine::kKeyBufferSize) + " keys, not " +
           std::to_string(o.type_ahead.size());
  }
  if (o.snapshot_dir && o.snapshot_dir->empty())
    return "--snapshots needs a path, not an empty one";
  if (o.record && o.record->empty()) return "--record needs a path, not an empty one";
  if (o.announce && o.announce->empty()) return "--announce needs a path, not an empty one";
  if (!(o.record_hold >= 0 && o.record_hold <= kLongestRecordHold)) {
    return "--record-hold: " + OutOfRange(NumberShown(o.record_hold), 0, kLongestRecordHold);
  }
  if (o.cell_width != 8 && o.cell_width != 9) {
    return "--cell-width: '" + std::to_string(o.cell_width) + "' is not one of 8, 9";
  }
  const bool png = std::find(o.snapshot_formats.begin(), o.snapshot_formats.end(),
                             SnapshotFormat::kPng) != o.snapshot_formats.end();
  if (o.aspect != Aspect::kSquare && o.aspect != Aspect::k4x3) {
    return "--aspect: '" + std::to_string(static_cast<int>(o.aspect)) +
           "' is not one of square, 4:3";
  }
  // A shape for pictures that are not drawn is a mistake in the options.
  if (o.aspect != Aspect::kSquare && !(o.snapshot_dir && png) &&
      !(o.record && IsGifRecording(*o.record))) {
    return "--aspect needs png in --snapshot-format or a .gif --record";
  }
  if (o.mode == RunMode::kHeadless && o.snapshot_dir && png && !o.font) {
    return "PNG snapshots need a font (RunOptions::font, PsfFont::Load)";
  }
  if (o.mode == RunMode::kHeadless && o.record && o.snapshot_dir) {
    if (auto clash = SnapshotFolderClash("the recording", *o.record, *o.snapshot_dir)) return clash;
  }
  if (o.mode == RunMode::kHeadless && o.announce && o.snapshot_dir) {
    if (auto clash = SnapshotFolderClash("the announcements", *o.announce, *o.snapshot_dir))
      return clash;
  }
  if (o.announce && o.record && SameFileWritten(*o.announce, *o.record)) {
    return "the announcements " + SafeText(o.announce->string(), 200) + " and the recording " +
           SafeText(o.record->string(), 200) + " would be the same file";
  }
  // After the clash, which names both files.
  if (o.record) {
    if (auto problem = RecordNameProblem(*o.record)) return problem;
  }
  return std::nullopt;
}

}  // namespace kestrel
