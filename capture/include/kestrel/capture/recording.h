/// \file
/// Recordings in the asciicast v2 format (what asciinema plays): a header line, then one JSON
/// array per output event, each written whole, so that the file is valid however the run ends.
/// Frames are rendered by the same screen writer as the live terminal uses, at a fixed 84x27
/// (the screen with its border ring).
#pragma once

#include <csignal>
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
  /// The event line for bytes at seconds, as Output writes it.
  static std::string EventLine(double seconds, std::string_view bytes);
  /// Appends a line made by EventLine from a signal handler (async-signal-safe).
  void WriteAtOnce(const char* line, std::size_t length) const noexcept {
    file_.WriteAtOnce(line, length);
  }

 private:
  void WriteLine(const std::string& line);
  OutputFile file_;
};

/// JSON string text for bytes of UTF-8 (quotes, backslashes and control characters escaped).
std::string JsonString(std::string_view utf8);

/// Frames into a recording: only changes, as on a terminal, moving down only as a terminal
/// that turns a line feed into carriage return and line feed shows it too; the bytes that hand
/// a terminal back at the end, however the run ends.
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
  /// The bytes that hand a terminal back, at the time of the last event.
  void EndAtOnce() noexcept override;

 private:
  void Output(double seconds, std::string_view bytes);
  ScreenWriter writer_;
  CastFile cast_;
  /// The line EndAtOnce writes, made ready after every event (with every signal held meanwhile,
  /// so that a handler never finds half of it, nor half an event in the file).
  char closing_[128] = {};
  std::size_t closing_length_ = 0;
  volatile std::sig_atomic_t ended_at_once_ = 0;  ///< the closing line was written by a signal
};

}  // namespace kestrel
