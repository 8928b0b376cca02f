/*
 * Runs the half of a session that is the same for each protocol: a pipe lets other threads
 * interrupt the connection's thread, and a wait loop turns input, wakes, resizes and limits into
 * events. Wait calls Exchange, Pending, WaitLimit and Block in that order until there is something
 * to report. Other threads act through ConnectionControl, whose flags are atomic and whose end
 * line and socket sit under its mutex. StreamCore's own fields have no lock and belong to the
 * connection's thread. Limits count only once Start has run.
 */
#include "connection.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrel::kestrel_internal {

std::string CleanType(std::string_view told, bool lower) {
  if (told.empty() || told.size() > kMaxTypeLength) return "";
  std::string type;
  for (const char c : told) {
    // tolower is undefined for a negative char, so the byte is made unsigned first.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return "";
    type += lower ? static_cast<char>(std::tolower(b)) : c;
  }
  return type;
}

// Picks the largest unit that divides the duration exactly: 90'000 ms is no whole number of
// minutes, so it gives "90 seconds". Zero divides by everything and is kept out of the larger
// units, giving "0 milliseconds".
std::string DurationWords(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  auto words = [](long long n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (ms != 0 && ms % 3'600'000 == 0) return words(ms / 3'600'000, "hour");
  if (ms != 0 && ms % 60'000 == 0) return words(ms / 60'000, "minute");
  if (ms != 0 && ms % 1000 == 0) return words(ms / 1000, "second");
  return words(ms, "millisecond");
}

std::size_t SocketBacklog(int socket) {
#if defined(SIOCOUTQ)
  int queued = 0;
  if (socket >= 0 && ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0) {
    return static_cast<std::size_t>(queued);
  }
#else
  (void)socket;
#endif
  return 0;
}

ConnectionControl::ConnectionControl(int socket) : socket_(socket) {
  if (pipe(wake_) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  for (const int fd : wake_) {
    // TakeWake reads until the pipe is empty and would hang on its last read if this end blocked;
    // Poke would hang on a full pipe.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

ConnectionControl::~ConnectionControl() {
  close(wake_[0]);
  close(wake_[1]);
}

void ConnectionControl::Poke() {
  // A full pipe wakes as well as one more byte would.
  while (write(wake_[1], "w", 1) < 0 && errno == EINTR) {
  }
}

void ConnectionControl::Wake() {
  woken_.store(true);
  Poke();
}

bool ConnectionControl::TakeWake() {
  char buf[64];
  // The pipe is emptied before the flag is taken. The other way round, a Wake between the two
  // steps would lose its byte and leave its flag unseen by a blocked wait.
  while (read(wake_[0], buf, sizeof buf) > 0) {
  }
  return woken_.exchange(false);
}

void ConnectionControl::End(std::string line) {
  {
    const std::lock_guard lock(mutex_);
    if (ending_.load()) return;
    // The line is stored before the flag is set, so a thread that sees Ending finds the line
    // complete.
    end_line_ = std::move(line);
    ending_.store(true);
  }
  Poke();
}

std::string ConnectionControl::EndLine() const {
  const std::lock_guard lock(mutex_);
  return end_line_;
}

void ConnectionControl::ForceClose() {
  const std::lock_guard lock(mutex_);
  forced_.store(true);
  // shutdown, not close: the descriptor stays valid for the thread still using it.
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  Poke();
}

StreamCore::StreamCore(ConnectionControl& control, StreamSettings settings)
    : control_(control), settings_(std::move(settings)) {}

void StreamCore::Start() {
  start_ = last_input_ = Clock::now();
  started_ = true;
}

void StreamCore::TellSize(long columns, long rows) {
  auto side = [](long told, int was) {
    if (told <= 0) return was;
    return static_cast<int>(std::min<long>(told, kMaxTerminalSide));
  };
  const int c = side(columns, columns_), r = side(rows, rows_);
  if (c != columns_ || r != rows_) resized_ = true;
  columns_ = c;
  rows_ = r;
}

std::optional<TerminalStream::Clock::time_point> StreamCore::WaitLimit(
    std::optional<Clock::time_point> until) {
  if (!started_ || control_.Ending()) return until;
  const auto now = Clock::now();
  std::optional<Clock::time_point> limit = until;
  auto take = [&](Clock::time_point at) {
    if (!limit || at < *limit) limit = at;
  };
  if (settings_.idle_limit.count() > 0) {
    const auto at = last_input_ + settings_.idle_limit;
    if (now >= at) {
      control_.End(settings_.name + ": the session ended after " +
                   DurationWords(settings_.idle_limit) + " without input");
      return until;
    }
    take(at);
  }
  if (settings_.session_limit.count() > 0) {
    const auto at = start_ + settings_.session_limit;
    if (now >= at) {
      control_.End(settings_.name + ": the session reached its limit of " +
                   DurationWords(settings_.session_limit));
      return until;
    }
    take(at);
  }
  return limit;
}

// Reading clears: a resize or a wake is reported once, while closed stays true on later calls.
TerminalStream::Events StreamCore::Pending() {
  Events events;
  if (control_.TakeWake()) woken_ = true;
  if (control_.Ending() && !ended_at_) ended_at_ = Clock::now();
  events.closed = gone_ || control_.Ending() || control_.Forced();
  events.resized = std::exchange(resized_, false);
  events.woken = std::exchange(woken_, false);
  return events;
}

bool StreamCore::PastEndGrace() {
  if (control_.Forced()) return true;
  if (!control_.Ending()) return false;
  const auto now = Clock::now();
  // Write may notice the end before a Wait does; the grace counts from whichever saw it first.
  if (!ended_at_) ended_at_ = now;
  return now - *ended_at_ >= settings_.end_grace;
}

void StreamCore::Fail(std::string reason) {
  if (!gone_) failure_ = std::move(reason);
  gone_ = true;
}

int MillisecondsUntil(TerminalStream::Clock::time_point at) {
  // Rounded up, so 0.4 ms left gives 1 and not a spin of zero timeouts. A moment already past
  // gives 0, since a negative timeout would mean no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - TerminalStream::Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 86'400'000));
}

void Compact(std::string& buffer, std::size_t& at) {
  if (at == buffer.size()) {
    buffer.clear();
    at = 0;
  } else if (at > 16 * 1024 && at > buffer.size() / 2) {
    // The bytes moved down are fewer than those already taken: with 21 KiB read of 40, 19 KiB
    // move.
    buffer.erase(0, at);
    at = 0;
  }
}

TerminalStream::Events StreamCore::Wait(std::optional<Clock::time_point> until) {
  for (;;) {
    Exchange();
    Events events = Pending();
    events.closed = events.closed || PeerEnded();
    events.readable = HasInput();
    if (events.readable || events.resized || events.closed || events.woken) return events;
    const auto limit = WaitLimit(until);
    if (control_.Ending()) continue;  // a limit passed: closed
    if (limit && Clock::now() >= *limit) return events;
    Block(limit ? MillisecondsUntil(*limit) : -1);
  }
}

std::size_t StreamCore::Read(std::span<char> into) {
  const std::size_t n = std::min(into.size(), in_.size() - in_at_);
  std::memcpy(into.data(), in_.data() + in_at_, n);
  in_at_ += n;
  Compact(in_, in_at_);
  CountIn(n);
  return n;
}

}  // namespace kestrel::kestrel_internal
