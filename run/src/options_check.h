// What is wrong with a run's options, in the words of the command line: Run and RunMain check
// the same things with the same messages, whichever way the options came.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/run/run.h"

namespace kestrel {

// "VALUE is not in the range LOW to HIGH", VALUE as typed (or as the number shows).
std::string OutOfRange(std::string_view value, double low, double high);
// A number as the messages show it, in the fewest digits that tell it from any other: 0.1,
// 1000, 2.5, 86400.000000000015 (the next after 86400); 0 for -0.
std::string NumberShown(double value);

// What is wrong with a recording's name, if anything: a picture's or a snapshot format's
// extension (.png, .jpg, .txt, .html, ... in any case; not .bin, any binary data's), under which
// the recording, a GIF by .gif and an asciicast by any other name, would pass for a picture.
std::optional<std::string> RecordNameProblem(const std::filesystem::path& path);

// The first thing wrong with options, if any: the speed or the time limit out of range, more
// type-ahead than the keyboard buffer holds, an empty path, a cell width other than 8 or 9, PNG
// snapshots without a font, a recording that would be a snapshot file or is named as a picture.
std::optional<std::string> OptionsProblem(const RunOptions& options);

}  // namespace kestrel
