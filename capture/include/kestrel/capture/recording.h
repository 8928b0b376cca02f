/// \file
/// Recordings in the asciicast v2 format (what asciinema plays): a header line, then one JSON
/// array per output event, each written whole, so that the file is valid however the run ends.
/// Frames are rendered by the same screen writer as the live terminal uses, at a fixed 84x27
/// (the screen with its border ring).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kestrel/capture/output_file.h"
#include "kestrel/term/screen_writer.h"

namespace kestrel {

/// An asciicast v2 event stream to a file.
class CastFile {
 public:
  /// Creates or truncates the file and writes the header; throws std::runtime_error on failure.
  CastFile(const std::filesystem::path& path, int width, int height);
  /// One output event at seconds since the start.
  void Output(double seconds, std::string_view bytes);
  /// Closes the file; throws std::runtime_error naming it and the reason when that fails.
  void Close() { file_.Close(); }

 private:
  void WriteLine(const std::string& line);
  OutputFile file_;
};

/// JSON string text for bytes of UTF-8 (quotes, backslashes and control characters escaped).
std::string JsonString(std::string_view utf8);

/// Frames into a recording: only changes, as on a terminal.
class FrameRecorder : public FrameSink {
 public:
  static constexpr int kWidth = kRingedColumns;  ///< columns of the recording's terminal
  static constexpr int kHeight = kRingedRows;    ///< rows of the recording's terminal
  /// Starts a recording in colours of mode; throws std::runtime_error naming the file and the
  /// reason when it cannot be written.
  FrameRecorder(const std::filesystem::path& path, ColourMode mode);
  void AtFrame(const Frame& frame, double seconds) override;
  /// The last frame and the bytes that hand a terminal back.
  void Finish(const Frame& frame, double seconds) override;

 private:
  ScreenWriter writer_;
  CastFile cast_;
};

}  // namespace kestrel
