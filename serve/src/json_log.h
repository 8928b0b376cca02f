// The server's log: one JSON object a line, each written whole with one write, from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrel::kestrel_internal {

// text as a JSON string, quoted: quotes, backslashes and control characters escaped, what is
// not well-formed UTF-8 as U+FFFD.
std::string JsonString(std::string_view text);

// One event's line, its fields in the order added; "time" (UTC, milliseconds) and "event"
// first.
class JsonLine {
 public:
  explicit JsonLine(std::string_view event);
  JsonLine& Add(std::string_view key, std::string_view value);
  JsonLine& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  JsonLine& Add(std::string_view key, std::int64_t value);
  JsonLine& Add(std::string_view key, std::uint64_t value);
  JsonLine& Add(std::string_view key, int value) { return Add(key, std::int64_t{value}); }
  // A number of seconds, to the millisecond.
  JsonLine& Seconds(std::string_view key, double seconds);
  // The line, with its newline.
  std::string Text() const { return text_ + "}\n"; }

 private:
  std::string text_;
};

class JsonLog {
 public:
  // "-": the standard output; otherwise the file at path, appended to (made 0644 when
  // missing). Throws std::runtime_error naming the file and the reason.
  explicit JsonLog(const std::string& path);
  ~JsonLog();
  JsonLog(const JsonLog&) = delete;
  JsonLog& operator=(const JsonLog&) = delete;
  void Write(const JsonLine& line);

 private:
  int fd_ = -1;
  bool own_ = false;
  std::mutex mutex_;
};

}  // namespace kestrel::kestrel_internal
