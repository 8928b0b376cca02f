#include "kestrel/capture/recording.h"

#include <cstdio>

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

void CastFile::Output(double seconds, std::string_view bytes) {
  if (bytes.empty()) return;
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", seconds);
  WriteLine(std::string("[") + time + ", \"o\", " + JsonString(bytes) + "]");
}

void CastFile::WriteLine(const std::string& text) {
  file_.Write(text + "\n");
}

FrameRecorder::FrameRecorder(const std::filesystem::path& path, ColourMode mode)
    : writer_(mode, kWidth, kHeight), cast_(path, kWidth, kHeight) {
  cast_.Output(0.0, writer_.Begin());
}

void FrameRecorder::AtFrame(const Frame& frame, double seconds) {
  cast_.Output(seconds, writer_.Render(frame));
}

void FrameRecorder::Finish(const Frame& frame, double seconds) {
  cast_.Output(seconds, writer_.Render(frame) + writer_.End(false));
  cast_.Close();
}

}  // namespace kestrel
