// A pseudo-terminal for live runs in tests and benchmarks: the program's side is a real
// terminal, and what it writes is read by a thread, kept, and timed.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrel::test {

class Pty {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Pty(int cols = 84, int rows = 27) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      throw std::runtime_error("openpty failed");
    }
    if (pipe(stop_) != 0) throw std::runtime_error("pipe failed");
    drain_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      {
        const std::lock_guard lock(mutex_);
        started_ = true;
      }
      arrived_.notify_all();
      for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        const int ready = poll(p, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (p[1].revents & POLLIN)) break;
        if ((n = read(master_, buf, sizeof buf)) < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        ++reads_;
        last_read_ = Clock::now();
        arrived_.notify_all();
      }
    });
    // A test may fork at once: the reader must be past its start-up (where the thread library
    // and the sanitizers hold their own locks) so that the child inherits no lock held.
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return started_; });
  }
  ~Pty() {
    close(slave_);
    HangUp();
    close(stop_[0]);
    close(stop_[1]);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The terminal goes away, as when its window is closed: the program's side hangs up.
  void HangUp() {
    if (master_ < 0) return;
    (void)!write(stop_[1], "s", 1);
    drain_.join();
    close(master_);
    master_ = -1;
  }
  // The program's side: a terminal.
  int terminal() const { return slave_; }
  // Bytes as typed at the keyboard, every one of them (a write to the terminal may take only
  // part); returns when they began to go in.
  Clock::time_point Type(const std::string& bytes) const {
    const auto at = Clock::now();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return at;
  }
  // Everything the program wrote so far, and how many bytes that is.
  std::string Output() const {
    const std::lock_guard lock(mutex_);
    return output_;
  }
  std::uint64_t bytes() const {
    const std::lock_guard lock(mutex_);
    return output_.size();
  }
  // Waits until the output from byte from on holds text, at most timeout; true when it does.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::size_t from = 0) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout,
                             [&] { return output_.find(text, from) != std::string::npos; });
  }
  // Reads of output so far, and when the first read after that many came (within a second).
  std::uint64_t reads() const {
    const std::lock_guard lock(mutex_);
    return reads_;
  }
  std::optional<Clock::time_point> NextReadAfter(std::uint64_t reads) const {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(1), [&] { return reads_ > reads; })) {
      return std::nullopt;
    }
    return last_read_;
  }
  // Waits until no output has come for quiet.
  void WaitQuiet(Clock::duration quiet) const {
    for (;;) {
      const std::uint64_t before = reads();
      std::this_thread::sleep_for(quiet);
      if (reads() == before) return;
    }
  }
  // The terminal's mode as the program's side sees it.
  termios Mode() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1, slave_ = -1;
  int stop_[2] = {-1, -1};  // tells the reader to stop
  std::thread drain_;
  bool started_ = false;  // the reader is running
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::string output_;
  std::uint64_t reads_ = 0;
  Clock::time_point last_read_{};
};

}  // namespace kestrel::test
