// What the server's tests share: a scratch folder, a server running on a thread of its own, its
// log read back, a session that records what it sees, and a telnet client of the tests' own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/serve/serve.h"

namespace kestrel::test {

using namespace std::chrono_literals;

// How long a test waits for a state before it fails: never reached where things work.
inline constexpr std::chrono::seconds kPatience{30};

// Waits until done() holds, looking again every few milliseconds; false when it never did.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = kPatience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/kestrel-serve-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The value of key in one JSON line of the log: a string's text (its escapes \" and \\ read
// back) or a number as written; none when the line has no such key.
inline std::optional<std::string> Field(const std::string& line, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  const std::size_t at = line.find(name);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + name.size();
  std::string value;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    return value;
  }
  while (i < line.size() && line[i] != ',' && line[i] != '}') value += line[i++];
  return value;
}

// A server on a thread of its own, stopped and waited for at the end; its log in a scratch
// folder unless the options name one.
class RunningServer {
 public:
  RunningServer(ServeOptions options, SessionFunction session) {
    if (options.log == "-") options.log = dir_ / "log.jsonl";
    if (options.host_key.empty()) options.host_key = dir_ / "host_key";
    log_path_ = options.log;
    server_.emplace(std::move(options), std::move(session));
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~RunningServer() { Stop(); }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  Server& server() { return *server_; }
  int Port(std::size_t listener = 0) const { return server_->Endpoints().at(listener).port; }
  // Stops the server and waits for Serve to return.
  void Stop() {
    if (!thread_.joinable()) return;
    server_->Stop();
    thread_.join();
  }
  bool Stopped() const { return !thread_.joinable(); }
  // The log's lines so far.
  std::vector<std::string> LogLines() const {
    std::ifstream in(log_path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits for a log line of event whose fields have the values given; the line, or "".
  std::string WaitForLog(const std::string& event,
                         const std::vector<std::pair<std::string, std::string>>& fields = {},
                         std::chrono::milliseconds patience = kPatience) const {
    std::string found;
    Eventually(
        [&] {
          for (const std::string& line : LogLines()) {
            if (Field(line, "event") != event) continue;
            bool all = true;
            for (const auto& [key, value] : fields) all = all && Field(line, key) == value;
            if (all) {
              found = line;
              return true;
            }
          }
          return false;
        },
        patience);
    return found;
  }
  // How many log lines of event there are now.
  std::size_t CountLog(const std::string& event) const {
    std::size_t n = 0;
    for (const std::string& line : LogLines()) n += Field(line, "event") == event;
    return n;
  }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  std::string log_path_;
  std::optional<Server> server_;
  std::thread thread_;
};

// What recording sessions saw, for the tests to wait on.
struct Seen {
  struct Session {
    CallerInfo caller;
    bool cp437 = false;
    std::string input;                       // every byte read
    std::vector<std::pair<int, int>> sizes;  // each size reported after a resize
    bool ended = false;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Session> sessions;

  // Waits until check (under the lock) holds.
  bool WaitFor(const std::function<bool(const std::vector<Session>&)>& check,
               std::chrono::milliseconds patience = kPatience) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, [&] { return check(sessions); });
  }
  // A copy of session i, once it exists.
  Session At(std::size_t i) {
    WaitFor([&](const auto& s) { return s.size() > i; });
    const std::lock_guard lock(mutex);
    return i < sessions.size() ? sessions[i] : Session{};
  }
};

// A session that writes greeting, then records what comes until the stream is closed; with
// reply, it writes what reply makes of each read.
inline SessionFunction Recorder(Seen& seen, std::string greeting = "ready\r\n",
                                std::function<std::string(const std::string&)> reply = {}) {
  return [&seen, greeting, reply](TerminalStream& terminal, const CallerInfo& caller) {
    std::size_t index;
    {
      const std::lock_guard lock(seen.mutex);
      index = seen.sessions.size();
      seen.sessions.push_back({caller, terminal.Cp437(), "", {}, false});
    }
    seen.changed.notify_all();
    terminal.Write(greeting);
    for (;;) {
      const TerminalStream::Events events = terminal.Wait(std::nullopt);
      std::string got;
      char buf[4096];
      if (events.readable) {
        for (std::size_t n; (n = terminal.Read(buf)) > 0;) got.append(buf, n);
      }
      {
        const std::lock_guard lock(seen.mutex);
        seen.sessions[index].input += got;
        if (events.resized)
          seen.sessions[index].sizes.emplace_back(terminal.Columns(), terminal.Rows());
      }
      seen.changed.notify_all();
      if (!got.empty() && reply) terminal.Write(reply(got));
      if (events.resized) {
        terminal.Write("size " + std::to_string(terminal.Columns()) + "x" +
                       std::to_string(terminal.Rows()) + "\r\n");
      }
      if (events.closed) break;
    }
    {
      const std::lock_guard lock(seen.mutex);
      seen.sessions[index].ended = true;
    }
    seen.changed.notify_all();
  };
}

// A TCP connection to the server on the loopback, from address (another 127.x.y.z address
// makes another caller); with receive_buffer, its socket takes no more than about so many bytes
// that it has not read.
class Client {
 public:
  explicit Client(int port, const std::string& from = "127.0.0.1", int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      throw std::runtime_error("bind failed");
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Send(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads what comes within wait (at most), into raw(); false once the server closed.
  bool Pump(std::chrono::milliseconds wait) {
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      // The server closed: this end closes too, as a client does.
      closed_ = true;
      Close();
      return false;
    }
    Received(std::string(buf, static_cast<std::size_t>(n)));
    return true;
  }
  // Reads until text is in the data, or the server closes, or patience runs out.
  bool ReadUntil(const std::string& text, std::chrono::milliseconds patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (data_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until || !Pump(50ms)) {
        return data_.find(text) != std::string::npos;
      }
    }
    return true;
  }
  // Reads until the server closes the connection; false when it does not.
  bool ReadToEnd(std::chrono::milliseconds patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (Pump(50ms)) {
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return true;
  }
  const std::string& raw() const { return raw_; }
  // What came, as data (a telnet client's: the commands taken out).
  const std::string& data() const { return data_; }
  int fd() const { return fd_; }

 protected:
  virtual void Received(const std::string& bytes) {
    raw_ += bytes;
    data_ += bytes;
  }
  std::string raw_, data_;

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// A telnet client: answers DO NAWS with its size and DO TTYPE with its type, as told (none:
// it refuses), or answers nothing at all (silent: a client that does not speak telnet).
class TelnetClient : public Client {
 public:
  struct Answers {
    std::optional<std::pair<int, int>> size;
    std::optional<std::string> type;
    bool silent = false;
  };
  // A client that answers nothing.
  static Answers Silent() {
    Answers answers;
    answers.silent = true;
    return answers;
  }
  TelnetClient(int port, Answers answers, const std::string& from = "127.0.0.1",
               int receive_buffer = 0)
      : Client(port, from, receive_buffer), answers_(std::move(answers)) {}

  static std::string Naws(int columns, int rows) {
    std::string sb = {'\xff', '\xfa', '\x1f'};
    for (const int v : {columns >> 8, columns & 0xFF, rows >> 8, rows & 0xFF}) {
      sb += static_cast<char>(v);
      if (v == 0xFF) sb += '\xff';
    }
    return sb + "\xff\xf0";
  }
  // The commands the server sent, as (verb, option) pairs: "DO" 31, "WILL" 1.
  std::vector<std::pair<std::string, int>> commands;

 protected:
  void Received(const std::string& bytes) override {
    raw_ += bytes;
    for (const char ch : bytes) Step(static_cast<unsigned char>(ch));
  }

 private:
  void Step(unsigned char c) {
    switch (state_) {
      case kData:
        if (c == 0xFF) {
          state_ = kIac;
        } else {
          data_ += static_cast<char>(c);
        }
        return;
      case kIac:
        if (c == 0xFF) {
          data_ += '\xff';
          state_ = kData;
        } else if (c >= 251 && c <= 254) {
          verb_ = c;
          state_ = kOption;
        } else if (c == 250) {
          sb_.clear();
          state_ = kSb;
        } else {
          state_ = kData;
        }
        return;
      case kOption:
        Negotiated(verb_, c);
        state_ = kData;
        return;
      case kSb:
        if (c == 0xFF) {
          state_ = kSbIac;
        } else {
          sb_ += static_cast<char>(c);
        }
        return;
      case kSbIac:
        if (c == 240) {
          // TTYPE SEND
          if (sb_ == std::string("\x18\x01", 2) && answers_.type && !answers_.silent) {
            Send(std::string("\xff\xfa\x18\x00", 4) + *answers_.type + "\xff\xf0");
          }
          state_ = kData;
        } else {
          sb_ += static_cast<char>(c);
          state_ = kSb;
        }
        return;
    }
  }
  void Negotiated(unsigned char verb, unsigned char option) {
    static const char* kVerbs[] = {"WILL", "WONT", "DO", "DONT"};
    commands.emplace_back(kVerbs[verb - 251], option);
    if (answers_.silent || verb != 253) return;  // DO
    if (option == 31) {
      if (answers_.size) {
        Send("\xff\xfb\x1f" + Naws(answers_.size->first, answers_.size->second));
      } else {
        Send("\xff\xfc\x1f");
      }
    } else if (option == 24) {
      Send(answers_.type ? "\xff\xfb\x18" : "\xff\xfc\x18");
    }
  }

  Answers answers_;
  enum { kData, kIac, kOption, kSb, kSbIac } state_ = kData;
  unsigned char verb_ = 0;
  std::string sb_;
};

// Options for a server on the loopback with the listeners given (port 0: any).
inline ServeOptions LoopbackOptions(std::vector<std::string> listen) {
  ServeOptions options;
  options.listen = std::move(listen);
  options.telnet_answer_wait = kPatience;  // a client that answers is never waited out
  options.max_new_per_second = 1000;
  options.max_per_address = 100;
  return options;
}

}  // namespace kestrel::test
