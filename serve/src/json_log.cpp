/*
 * Builds log records as text and appends them to one descriptor. JsonLine opens the object in its
 * constructor, each added field brings its own leading comma, and Text closes the object. Strings
 * pass through JsonString, so a newline inside a value cannot split a record. JsonLog writes the
 * finished line under its mutex, which keeps lines from different threads apart.
 */
#include "json_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "kestrel/pc/cp437.h"

namespace kestrel::kestrel_internal {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Utf8Char c = DecodeUtf8(text);
    // Length 0 marks a malformed sequence, and used tells how many bytes to pass over; the loop
    // ends only if that is at least 1.
    if (c.length == 0) {
      out += "\\ufffd";
      text.remove_prefix(c.used);
      continue;
    }
    if (c.code == '"' || c.code == '\\') {
      out += '\\';
      out += static_cast<char>(c.code);
    } else if (c.code == '\n') {
      out += "\\n";
    } else if (c.code == '\r') {
      out += "\\r";
    } else if (c.code == '\t') {
      out += "\\t";
    } else if (c.code < 0x20 || c.code == 0x7F || c.code == 0x2028 || c.code == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c.code));
      out += buf;
    } else {
      out.append(text.substr(0, c.length));
    }
    text.remove_prefix(c.length);
  }
  return out + "\"";
}

JsonLine::JsonLine(std::string_view event) {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // Seconds and milliseconds come from the same clock reading, so they cannot disagree: 1500 ms
  // gives second 1 and ".500".
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms.count() % 1000));
  text_ = std::string("{\"time\":\"") + stamp + "\",\"event\":" + JsonString(event);
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view value) {
  text_ += "," + JsonString(key) + ":" + JsonString(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::int64_t value) {
  text_ += "," + JsonString(key) + ":" + std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::uint64_t value) {
  text_ += "," + JsonString(key) + ":" + std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Seconds(std::string_view key, double seconds) {
  char buf[32];
  // JSON has no form for NaN or infinity, so either is written as 0.000.
  std::snprintf(buf, sizeof buf, "%.3f", std::isfinite(seconds) ? seconds : 0.0);
  text_ += "," + JsonString(key) + ":" + buf;
  return *this;
}

JsonLog::JsonLog(const std::string& path) {
  if (path == "-") {
    // own_ stays false here, so the destructor leaves the standard output open.
    fd_ = STDOUT_FILENO;
    return;
  }
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::runtime_error("cannot open the log " + SafeText(path) + ": " + std::strerror(errno));
  }
  own_ = true;
}

JsonLog::~JsonLog() {
  if (own_) close(fd_);
}

void JsonLog::Write(const JsonLine& line) {
  // The text is built before the lock is taken, so other threads wait only for the write itself.
  const std::string text = line.Text();
  const std::lock_guard lock(mutex_);
  // A log on a pipe whose reader is gone must not end the process: SIGPIPE is held back on this
  // thread for the write, and one it raised is taken before it is let through again.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool broken = false;
  // O_APPEND: each line goes on whole at the end; a short write goes on where it stopped.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) broken = true;
    if (n <= 0) break;  // a log that cannot be written loses the line, never the server
    done += static_cast<std::size_t>(n);
  }
  // The SIGPIPE is pending on this thread and would be delivered as soon as the mask is restored,
  // so it is consumed first, with a zero timeout so as not to block. If the caller already held
  // SIGPIPE back, it stays pending under the caller's mask.
  if (broken && !sigismember(&before, SIGPIPE)) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace kestrel::kestrel_internal
