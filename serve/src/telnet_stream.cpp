/*
 * Carries a telnet caller's session over one non-blocking socket, with libtelnet between the wire
 * and the session. Input runs from Receive through the refusal scan and libtelnet, whose events
 * come back through OnEvent to Event, and plain data goes on through Arrive into in_. Output takes
 * the reverse path: telnet_send raises a send event that only appends to out_, and Send later
 * moves that queue to the socket. Pump joins both directions in one poll and also listens to the
 * wake pipe. Negotiate settles the size and type before the session starts, and Finish flushes the
 * queue and closes the socket at its end.
 */
#include "telnet_stream.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrel::kestrel_internal {
namespace {

// What the server does and lets the client do: the server echoes and sends without go-aheads,
// both ends may send 8-bit bytes, and the client tells its window size and terminal type.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {-1, 0, 0},
};

// What may wait for the session before the socket is read no more.
constexpr std::size_t kInputBound = 64 * 1024;

}  // namespace

TelnetStream::TelnetStream(ConnectionControl& control, StreamSettings settings)
    : StreamCore(control, std::move(settings)), socket_(control.socket()) {
  // Send loops until the kernel takes no more; on a blocking socket it would hang there, and the
  // deadlines and stall checks around it would never run.
  fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
  telnet_ = telnet_init(kOptions, &TelnetStream::OnEvent, 0, this);
  if (telnet_ == nullptr) throw std::runtime_error("cannot set up telnet: out of memory");
}

TelnetStream::~TelnetStream() {
  telnet_free(telnet_);
  control_.CloseSocket([&] { close(socket_); });
}

void TelnetStream::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetStream*>(self)->Event(*event);
}

void TelnetStream::Event(const telnet_event_t& event) {
  switch (event.type) {
    // Both session output and libtelnet's own negotiation replies arrive here already encoded.
    // They are only queued, so a reply raised while receiving leaves with a later Send.
    case TELNET_EV_SEND:
      out_.append(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_DATA:
      // Nothing after bad input is taken: it may be the rest of a subnegotiation cut off.
      if (!gone_) Arrive(std::string_view(event.data.buffer, event.data.size));
      break;
    case TELNET_EV_WILL:
      // Agreeing to the option does not yet tell the type: it has to be asked for, and the answer
      // comes as TELNET_EV_TTYPE.
      if (event.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(event.sub.buffer);
        // Width, then height, each with its high byte first: 0, 132, 0, 43 is 132 by 43. The bytes
        // are read as unsigned because 132 would be negative in a signed char.
        TellSize((b[0] << 8) | b[1], (b[2] << 8) | b[3]);
        size_told_ = true;
      } else if (event.sub.telopt == TELNET_TELOPT_COMPRESS2) {
        // Never offered: a client that starts it would have its input inflated unasked.
        Fail("bad input: the client started compressing");
      }
      break;
    case TELNET_EV_TTYPE:
      // Only the first answer counts; a later one cannot change the type under a running session.
      if (event.ttype.cmd == TELNET_TTYPE_IS && !type_told_) {
        // Telnet's type names are case-blind; terminfo's are lower case.
        type_ = CleanType(event.ttype.name != nullptr ? event.ttype.name : "", true);
        type_told_ = true;
      }
      break;
    case TELNET_EV_COMPRESS:
      Fail("bad input: the client started compressing");
      break;
    case TELNET_EV_WARNING:
      // The subnegotiation buffer full (a type or a size of more than 16 KiB): what follows
      // would come as keys.
      if (event.error.func != nullptr && std::strcmp(event.error.func, "_buffer_byte") == 0) {
        Fail("bad input: a telnet subnegotiation too long");
      }
      break;
    case TELNET_EV_ERROR:
      Fail(std::string("bad input: ") + (event.error.msg != nullptr ? event.error.msg : "telnet"));
      break;
    default:
      break;
  }
}

// Since after_cr_ outlives the call, a CR at the end of one read still swallows the LF that opens
// the next. Swallowing clears it, so CR LF LF gives a CR and one LF.
void TelnetStream::Arrive(std::string_view data) {
  for (const char c : data) {
    // CR NUL and CR LF are the CR of Enter; a lone CR is a CR.
    if (after_cr_ && (c == '\0' || c == '\n')) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    in_ += c;
  }
  if (!data.empty()) Arrived();
}

void TelnetStream::Receive() {
  char buf[16 * 1024];
  const std::size_t room = kInputBound - std::min(kInputBound, in_.size() - in_at_);
  // A hang-up or error can bring Pump here with the input full. A recv of zero bytes would return
  // 0 and be mistaken for the caller leaving.
  if (room == 0) return;
  const ssize_t n = recv(socket_, buf, std::min(room, sizeof buf), 0);
  if (n == 0) {
    Fail("the caller left");
  } else if (n < 0) {
    if (errno == ECONNRESET) {
      Fail("the caller left");
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Fail(std::string("the connection failed: ") + std::strerror(errno));
    }
  } else {
    WatchRefusals(std::string_view(buf, static_cast<std::size_t>(n)));
    telnet_recv(telnet_, buf, static_cast<std::size_t>(n));
  }
}

// The state stays in watch_ between calls, so a refusal split over two reads is still found. For
// example, IAC WONT at the end of one read and NAWS at the start of the next sets size_told_.
void TelnetStream::WatchRefusals(std::string_view bytes) {
  if (size_told_ && type_told_) return;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (watch_) {
      case Watch::kData:
        if (c == TELNET_IAC) watch_ = Watch::kIac;
        break;
      case Watch::kIac:
        if (c == TELNET_WILL || c == TELNET_WONT || c == TELNET_DO || c == TELNET_DONT) {
          watch_verb_ = c;
          watch_ = Watch::kOption;
        } else {
          // A doubled IAC is an escaped data byte and leads back to kData, so a WONT value after
          // it is not taken for a command.
          watch_ = c == TELNET_SB ? Watch::kSub : Watch::kData;
        }
        break;
      case Watch::kOption:
        // A refusal counts as an answer: it spares Negotiate the rest of its wait, and the size
        // stays as it was.
        if (watch_verb_ == TELNET_WONT && c == TELNET_TELOPT_NAWS) size_told_ = true;
        if (watch_verb_ == TELNET_WONT && c == TELNET_TELOPT_TTYPE) type_told_ = true;
        watch_ = Watch::kData;
        break;
      case Watch::kSub:
        if (c == TELNET_IAC) watch_ = Watch::kSubIac;
        break;
      case Watch::kSubIac:
        watch_ = c == TELNET_SE ? Watch::kData : c == TELNET_IAC ? Watch::kSub : Watch::kIac;
        break;
    }
  }
}

void TelnetStream::Send() {
  while (Queued() > 0 && !gone_) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, handled below, instead of a
    // signal that could end the process.
    const ssize_t n = send(socket_, out_.data() + out_at_, Queued(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) {
        Fail("the caller left");
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Fail(std::string("the connection failed: ") + std::strerror(errno));
      }
      break;
    }
    out_at_ += static_cast<std::size_t>(n);
  }
  Compact(out_, out_at_);
}

void TelnetStream::Pump(int timeout_ms) {
  Send();
  pollfd fds[2] = {{socket_, 0, 0}, {control_.wake_fd(), POLLIN, 0}};
  // With the input full the socket is not read, so TCP's own flow control slows the client down.
  if (!gone_ && in_.size() - in_at_ < kInputBound) fds[0].events |= POLLIN;
  if (!gone_ && Queued() > 0) fds[0].events |= POLLOUT;
  const int ready = poll(fds, 2, timeout_ms);
  // A timeout and an interrupted poll look alike here; callers loop against their own deadlines.
  if (ready <= 0) return;
  if (fds[1].revents & POLLIN) {
    if (control_.TakeWake()) woken_ = true;
  }
  if (gone_) return;
  // POLLHUP and POLLERR are reported unasked; the recv in Receive then finds out what happened.
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) Receive();
  if (fds[0].revents & POLLNVAL) Fail("the connection was closed");
  if (fds[0].revents & (POLLOUT | POLLERR)) Send();
  Compact(in_, in_at_);
}

bool TelnetStream::Negotiate(Clock::time_point answer_until, Clock::time_point login_until) {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  const auto until = std::min(answer_until, login_until);
  while (!(size_told_ && type_told_)) {
    if (gone_ || control_.Ending() || control_.Forced()) return false;
    // Running out of time is not a failure: the session starts with whatever was told.
    if (Clock::now() >= until) break;
    Pump(MillisecondsUntil(until));
  }
  if (gone_ || control_.Ending() || control_.Forced()) return false;
  if (type_.empty()) type_ = "ansi";
  resized_ = false;  // the size at the start is the session's first
  return true;
}

// Only writes; input is read in Pump, reached through Block.
void TelnetStream::Exchange() {
  Send();
}

bool TelnetStream::Write(std::string_view bytes) {
  if (gone_ || PastEndGrace()) return false;
  telnet_send(telnet_, bytes.data(), bytes.size());
  // Counts the session's bytes, before IAC escaping lengthens them.
  bytes_out_ += bytes.size();
  Send();
  auto last_progress = Clock::now();
  // Returns once the queue is within output_bound, not once it is empty. Pump goes on taking input
  // meanwhile, and waits at most a second a round, so a stall is noticed soon after kWriteStall.
  while (Queued() > settings_.output_bound) {
    if (gone_ || PastEndGrace()) return false;
    const std::size_t before = Queued();
    Pump(1000);
    if (Queued() < before) {
      last_progress = Clock::now();
    } else if (Clock::now() - last_progress >= kWriteStall) {
      Fail("the caller stopped reading");
      return false;
    }
  }
  return !gone_;
}

std::size_t TelnetStream::Backlog() const {
  return Queued() + SocketBacklog(socket_);
}

void TelnetStream::Finish(std::string_view line) {
  if (!gone_ && !control_.Forced()) {
    if (!line.empty()) {
      const std::string text = "\r\n" + std::string(line) + "\r\n";
      telnet_send(telnet_, text.data(), text.size());
    }
    const auto until = Clock::now() + kLastBytesTime;
    Send();
    while (Queued() > 0 && !gone_ && !control_.Forced() && Clock::now() < until) {
      Pump(MillisecondsUntil(until));
    }
    // The end of output, then what the client still sends read away until it closes too (a
    // moment at most), so that no reset overtakes the last line.
    shutdown(socket_, SHUT_WR);
    const auto drain_until = Clock::now() + std::chrono::seconds(1);
    char buf[4096];
    while (Clock::now() < drain_until && !control_.Forced()) {
      pollfd p{socket_, POLLIN, 0};
      if (poll(&p, 1, MillisecondsUntil(drain_until)) <= 0) break;
      const ssize_t n = recv(socket_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  // Reached also when the caller is gone or the end was forced, where the farewell above is
  // skipped.
  control_.CloseSocket([&] { close(socket_); });
}

}  // namespace kestrel::kestrel_internal
