// A pseudo-terminal for live runs in tests and benchmarks: the program's side is a real
// terminal, and what it writes is read by a thread, kept, and timed.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

// How fast the terminal takes in what the program writes: at most bytes a read, with a pause
// after each (a terminal on a slow link, or one that draws slowly).
struct ReadPace {
  std::size_t bytes = 65536;
  std::chrono::milliseconds pause{0};
};

class Pty {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Pty(int cols = 84, int rows = 27, ReadPace pace = {}) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      throw std::runtime_error("openpty failed");
    }
    if (pipe(stop_) != 0) throw std::runtime_error("pipe failed");
    drain_ = std::thread([this, pace] {
      char buf[65536];
      const std::size_t most = std::min(pace.bytes, sizeof buf);
      ssize_t n;
      {
        const std::lock_guard lock(mutex_);
        started_ = true;
      }
      arrived_.notify_all();
      // One loop, as a terminal has: what the program wrote is read first (and the pause after
      // each read taken), and the bytes Send has it send go out only while nothing is there to
      // read, so that its answers wait behind its reading.
      Clock::time_point next_send{};
      for (;;) {
        int timeout = -1;
        {
          const std::lock_guard lock(mutex_);
          if (!to_send_.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(next_send - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
          }
        }
        pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        const int ready = poll(p, 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (p[1].revents & POLLIN) {
          char why = 's';
          if (read(stop_[0], &why, 1) != 1 || why == 's') break;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
          if ((n = read(master_, buf, most)) < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          std::size_t answers = 0;
          std::string answer;
          {
            const std::lock_guard lock(mutex_);
            output_.append(buf, static_cast<std::size_t>(n));
            ++reads_;
            last_read_ = Clock::now();
            if (!query_.empty()) {
              for (std::size_t at = output_.find(query_, scanned_); at != std::string::npos;
                   at = output_.find(query_, at + 1)) {
                ++answers;
                scanned_ = at + 1;
              }
              scanned_ =
                  std::max(scanned_, output_.size() - std::min(output_.size(), query_.size() - 1));
              answer = answer_;
            }
          }
          arrived_.notify_all();
          for (; answers > 0; --answers) (void)!write(master_, answer.data(), answer.size());
          if (pace.pause.count() > 0) std::this_thread::sleep_for(pace.pause);
          continue;
        }
        std::unique_lock lock(mutex_);
        if (!to_send_.empty() && Clock::now() >= next_send) {
          const char b = to_send_.front();
          lock.unlock();
          (void)!write(master_, &b, 1);
          lock.lock();
          to_send_.erase(0, 1);
          next_send = Clock::now() + send_gap_;
          if (to_send_.empty()) arrived_.notify_all();
        }
      }
      const std::lock_guard lock(mutex_);
      to_send_.clear();  // never to be sent: nobody waits for it
      arrived_.notify_all();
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
  // Bytes the terminal sends by itself (its answers), a byte a write, gap apart, between its
  // reads of what the program writes; returns at once.
  void Send(const std::string& bytes, std::chrono::milliseconds gap) const {
    {
      const std::lock_guard lock(mutex_);
      to_send_ += bytes;
      send_gap_ = gap;
    }
    (void)!write(stop_[1], "a", 1);
  }
  // From now on, the terminal answers each query the program writes with answer, at once.
  void AnswerEach(const std::string& query, const std::string& answer) const {
    const std::lock_guard lock(mutex_);
    query_ = query;
    answer_ = answer;
    scanned_ = output_.size();
  }
  // Waits until every byte given to Send is sent.
  void WaitSent() const {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return to_send_.empty(); });
  }
  // Bytes typed that the program has not read yet.
  std::size_t Unread() const {
    int n = 0;
    if (ioctl(slave_, FIONREAD, &n) != 0) return 0;
    return static_cast<std::size_t>(n);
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
  mutable std::string to_send_;  // what Send gave, not sent yet
  mutable std::chrono::milliseconds send_gap_{0};
  mutable std::string query_, answer_;  // what AnswerEach answers, and with what
  mutable std::size_t scanned_ = 0;     // the output looked through for query_
};

}  // namespace kestrel::test
