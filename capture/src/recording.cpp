#include "kestrel/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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

CastFile::CastFile(const std::filesystem::path& path, int width, int height) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::runtime_error("cannot write the recording " + path.string() + ": " +
                             std::strerror(errno));
  }
  WriteLine("{\"version\": 2, \"width\": " + std::to_string(width) + ", \"height\": " +
            std::to_string(height) + ", \"env\": {\"TERM\": \"xterm-256color\"}}");
}

CastFile::~CastFile() {
  if (fd_ >= 0) ::close(fd_);
}

void CastFile::Output(double seconds, std::string_view bytes) {
  if (bytes.empty()) return;
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", seconds);
  WriteLine(std::string("[") + time + ", \"o\", " + JsonString(bytes) + "]");
}

void CastFile::WriteLine(const std::string& text) {
  const std::string line = text + "\n";
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write the recording");
    data += n;
    left -= static_cast<std::size_t>(n);
  }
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
}

}  // namespace kestrel
