#include "kestrel/capture/recording.h"

#ifndef _WIN32
#include <pthread.h>

#include <csignal>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kestrel {

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

CastFile::CastFile(const std::filesystem::path& path, int width, int height) : file_(path) {
  WriteLine("{\"version\": 2, \"width\": " + std::to_string(width) + ", \"height\": " +
            std::to_string(height) + ", \"env\": {\"TERM\": \"xterm-256color\"}}");
}

std::string CastFile::EventLine(double seconds, std::string_view bytes) {
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", seconds);
  return std::string("[") + time + ", \"o\", " + JsonString(bytes) + "]\n";
}

void CastFile::Output(double seconds, std::string_view bytes) {
  if (bytes.empty()) return;
  file_.Write(EventLine(seconds, bytes));
}

void CastFile::WriteLine(const std::string& text) {
  file_.Write(text + "\n");
}

namespace {

#ifdef _WIN32
// Windows has no signals: the console's control handler closes a recording from a thread of
// its own (EndAtOnce), which waits while the closing line is being made.
std::mutex& ClosingLine() {
  static std::mutex closing;
  return closing;
}
class AllSignalsHeld {
 private:
  const std::lock_guard<std::mutex> lock_{ClosingLine()};
};
#else
// Holds off every signal for as long as it lives.
class AllSignalsHeld {
 public:
  AllSignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~AllSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  AllSignalsHeld(const AllSignalsHeld&) = delete;
  AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;

 private:
  sigset_t old_;
};
#endif

// A recording is played back on a terminal that may turn line feeds into carriage return and
// line feed, and with none of the terminal's erase or repeat, which players differ in.
TerminalCapabilities RecordingCapabilities() {
  TerminalCapabilities caps;
  caps.bare_line_feed = false;
  return caps;
}

}  // namespace

FrameRecorder::FrameRecorder(const std::filesystem::path& path, ColourMode mode)
    : writer_(mode, kWidth, kHeight, RecordingCapabilities()), cast_(path, kWidth, kHeight) {
  Output(0.0, writer_.Begin());
}

void FrameRecorder::Output(double seconds, std::string_view bytes) {
  if (bytes.empty()) return;
  const AllSignalsHeld held;
  cast_.Output(seconds, bytes);
  // The hand-back as a live run writes it: the cursor on a fresh line below the screen, where
  // the shell's prompt comes after the recording is played.
  const std::string closing = CastFile::EventLine(seconds, writer_.End());
  closing_length_ = std::min(closing.size(), sizeof closing_);
  std::memcpy(closing_, closing.data(), closing_length_);
}

void FrameRecorder::AtFrame(const Frame& frame, double seconds) {
  std::string bytes;
  if (ended_at_once_) {
    // A signal closed the recording, and the process lived on: everything afresh.
    ended_at_once_ = 0;
    writer_.Invalidate();
    bytes = writer_.Begin();
  }
  Output(seconds, bytes + writer_.Render(frame));
}

void FrameRecorder::Finish(const Frame& frame, double seconds) {
  Output(seconds, writer_.Render(frame) + writer_.End());
  {
    const AllSignalsHeld held;
    closing_length_ = 0;
  }
  cast_.Close();
}

void FrameRecorder::EndAtOnce() noexcept {
#ifdef _WIN32
  const std::lock_guard lock(ClosingLine());
#endif
  if (closing_length_ == 0) return;
  cast_.WriteAtOnce(closing_, closing_length_);
  ended_at_once_ = 1;
}

}  // namespace kestrel
