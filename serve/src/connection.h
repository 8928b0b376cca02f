// What a connection's thread and the server share (the way to wake it, end it and close it
// under it), and what the two streams, telnet's and ssh's, have in common: the terminal's size
// and type as its end told them, the session's limits and its counts of bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kestrel/term/terminal_stream.h"

namespace kestrel::kestrel_internal {

using ServeClock = std::chrono::steady_clock;

// The largest side of a terminal a stream reports; a size told larger is taken as this.
inline constexpr int kMaxTerminalSide = 1000;
// The longest terminal type kept; a longer one (or one with a byte that is not printable ASCII)
// counts as unknown.
inline constexpr std::size_t kMaxTypeLength = 64;
// How long a connection's last bytes (a line that says why it ends) may take to go out.
inline constexpr std::chrono::seconds kLastBytesTime{2};
// How long Write waits with nothing going out before it takes the caller as gone.
inline constexpr std::chrono::seconds kWriteStall{60};

// A terminal type as a client told it, kept when it is printable ASCII of at most
// kMaxTypeLength bytes (lower-cased where lower), else "".
std::string CleanType(std::string_view told, bool lower);
// A duration in words: "4 hours", "1 minute", "90 seconds", "200 milliseconds".
std::string DurationWords(std::chrono::milliseconds duration);
// The bytes a socket has taken and not yet seen acknowledged by the other end (0 where the
// system does not tell).
std::size_t SocketBacklog(int socket);

// The wake pipe, the end requested and the socket of one connection.
class ConnectionControl {
 public:
  // socket: the connection's, closed by CloseSocket alone. Throws std::runtime_error when no
  // pipe can be made.
  explicit ConnectionControl(int socket);
  ~ConnectionControl();
  ConnectionControl(const ConnectionControl&) = delete;
  ConnectionControl& operator=(const ConnectionControl&) = delete;

  int socket() const { return socket_; }
  int wake_fd() const { return wake_[0]; }
  // Any thread: the connection's next or current wait returns (TakeWake tells it was this).
  void Wake();
  // The connection's thread: empties the pipe; true when Wake was called since the last time.
  bool TakeWake();
  // Any thread: the session is to end, and line (one line, no newline) tells the caller why;
  // the first call's line stands.
  void End(std::string line);
  bool Ending() const { return ending_.load(); }
  std::string EndLine() const;
  // Any thread: the connection's socket is shut down under whatever uses it (its reads and
  // writes fail from now on).
  void ForceClose();
  bool Forced() const { return forced_.load(); }
  // The connection's thread: close_it closes the socket (close, or the ssh library's free),
  // under the lock that ForceClose takes, so that it never shuts down a number used again.
  template <class F>
  void CloseSocket(F&& close_it) {
    const std::lock_guard lock(mutex_);
    if (socket_ < 0) return;
    close_it();
    socket_ = -1;
  }

 private:
  void Poke();

  mutable std::mutex mutex_;
  int socket_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> woken_{false}, ending_{false}, forced_{false};
  std::string end_line_;
};

// What a stream's limits are.
struct StreamSettings {
  std::size_t output_bound = 256 * 1024;       // Write blocks over this
  std::chrono::milliseconds idle_limit{0};     // no input for so long ends the session
  std::chrono::milliseconds session_limit{0};  // the session ends after so long
  std::chrono::milliseconds end_grace{5000};   // Write works so long after the end
  std::string name = "kestrel";                // the start of the lines to the caller
};

// A wait's timeout for poll until at, in milliseconds, up to a day: a session idle in a program
// waiting for a key sleeps until its idle or session limit, not waking in between.
int MillisecondsUntil(TerminalStream::Clock::time_point at);
// Drops what was taken from the front of buffer (the first at bytes) once that is all of it, or
// more than half of a buffer past 16 KiB.
void Compact(std::string& buffer, std::size_t& at);

// The part of a stream that is not its protocol's.
class StreamCore : public TerminalStream {
 public:
  std::size_t Read(std::span<char> into) override;
  // Exchanges what the transport has, then blocks for it until an event or until.
  Events Wait(std::optional<Clock::time_point> until) final;
  void Wake() override { control_.Wake(); }
  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  std::string Type() const override { return type_; }

  // The session starts: its limits count from now.
  void Start();
  // Bytes given to the session (Read) and taken from it (Write).
  std::uint64_t BytesIn() const { return bytes_in_; }
  std::uint64_t BytesOut() const { return bytes_out_; }
  // The other end went away (or the connection was closed under the stream).
  bool Gone() const { return gone_; }
  // Why the connection cannot go on, for the log ("" while it can).
  const std::string& Failure() const { return failure_; }

 protected:
  StreamCore(ConnectionControl& control, StreamSettings settings);
  // The size as the other end told it: a side of 0 keeps what it was (the end does not know
  // it), the rest is clamped to 1..kMaxTerminalSide; a change is reported by the next Wait.
  void TellSize(long columns, long rows);
  // The moment a wait may block until, from until and the session's limits; a limit that has
  // passed ends the session (control_.End) first. None: no limit.
  std::optional<Clock::time_point> WaitLimit(std::optional<Clock::time_point> until);
  // The events the stream has now; empty when none.
  Events Pending();
  // After the server ended the session, past its grace: Write gives up.
  bool PastEndGrace();
  // The other end is gone, or its input is bad: reason for the log.
  void Fail(std::string reason);
  // Bytes given to the session (Read).
  void CountIn(std::size_t n) { bytes_in_ += n; }
  // What is queued goes out and what came is taken in, without blocking.
  virtual void Exchange() = 0;
  // Blocks until the transport or the wake pipe has something, at most timeout_ms (-1: no
  // limit), and takes it in.
  virtual void Block(int timeout_ms) = 0;
  // The other end said it sends no more (while its output may still be taken).
  virtual bool PeerEnded() const { return false; }
  // Bytes for the session wait to be read.
  bool HasInput() const { return in_.size() > in_at_; }
  // Input came from the other end: the idle limit counts from now.
  void Arrived() { last_input_ = Clock::now(); }

  ConnectionControl& control_;
  StreamSettings settings_;
  std::string in_;         // what came for the session, as typed
  std::size_t in_at_ = 0;  // how much of it the session has read
  int columns_ = 80, rows_ = 25;
  std::string type_;
  bool resized_ = false;
  bool woken_ = false;  // a wake taken by a wait inside Write, for the next Wait
  bool gone_ = false;
  std::string failure_;
  std::uint64_t bytes_in_ = 0, bytes_out_ = 0;
  Clock::time_point start_ = Clock::now(), last_input_ = start_;
  bool started_ = false;
  std::optional<Clock::time_point> ended_at_;  // when the stream first saw the server's end
};

}  // namespace kestrel::kestrel_internal
