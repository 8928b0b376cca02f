// A pseudo-terminal for live runs in tests: the program's side is a real terminal, and what it
// writes is read by a thread and kept.
#pragma once

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrel::test {

class Pty {
 public:
  explicit Pty(int cols = 84, int rows = 27) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      throw std::runtime_error("openpty failed");
    }
    drain_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = read(master_, buf, sizeof buf)) > 0) {
        const std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        arrived_.notify_all();
      }
    });
  }
  ~Pty() {
    close(slave_);
    drain_.join();
    close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The program's side: a terminal.
  int terminal() const { return slave_; }
  // Bytes as typed at the keyboard.
  void Type(const std::string& bytes) const { (void)!write(master_, bytes.data(), bytes.size()); }
  std::string Output() const {
    const std::lock_guard lock(mutex_);
    return output_;
  }
  // Waits until the output holds text, at most timeout; true when it does.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout,
                             [&] { return output_.find(text) != std::string::npos; });
  }
  // The terminal's mode as the program's side sees it.
  termios Mode() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::thread drain_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::string output_;
};

}  // namespace kestrel::test
