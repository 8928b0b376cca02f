#include "ssh_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kestrel/pc/cp437.h"

namespace kestrel::kestrel_internal {
namespace {

// What may wait for the session before libssh is left to hold the rest (and the caller's window
// closes).
constexpr std::size_t kInputBound = 64 * 1024;
// The most handed to libssh at a time: its buffer holds no more than this beyond the queue.
constexpr std::size_t kChunk = 32 * 1024;

SshStream& Self(void* self) {
  return *static_cast<SshStream*>(self);
}

}  // namespace

SshStream::SshStream(ConnectionControl& control, StreamSettings settings, SshShared& shared)
    : StreamCore(control, std::move(settings)), shared_(shared), socket_(control.socket()) {
  // libssh writes all it holds at once when the socket says it may: it must not block there.
  fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
  session_ = ssh_new();
  if (session_ == nullptr) throw std::runtime_error("cannot set up ssh: out of memory");

  server_callbacks_.userdata = this;
  server_callbacks_.auth_none_function = &SshStream::AuthNone;
  server_callbacks_.auth_password_function = &SshStream::AuthPassword;
  server_callbacks_.auth_pubkey_function = &SshStream::AuthPublicKey;
  server_callbacks_.channel_open_request_session_function = &SshStream::OpenSession;
  ssh_callbacks_init(&server_callbacks_);

  // X11 and agent requests have no callback: libssh refuses them (with one, it would accept
  // them whatever the callback said). Forwardings and other channels' opens have none either.
  channel_callbacks_.userdata = this;
  channel_callbacks_.channel_data_function = &SshStream::ChannelData;
  channel_callbacks_.channel_eof_function = &SshStream::ChannelEof;
  channel_callbacks_.channel_close_function = &SshStream::ChannelClose;
  channel_callbacks_.channel_pty_request_function = &SshStream::PtyRequest;
  channel_callbacks_.channel_shell_request_function = &SshStream::ShellRequest;
  channel_callbacks_.channel_exec_request_function = &SshStream::ExecRequest;
  channel_callbacks_.channel_subsystem_request_function = &SshStream::SubsystemRequest;
  channel_callbacks_.channel_env_request_function = &SshStream::EnvRequest;
  channel_callbacks_.channel_pty_window_change_function = &SshStream::WindowChange;
  ssh_callbacks_init(&channel_callbacks_);
}

SshStream::~SshStream() {
  if (event_ != nullptr) {
    ssh_event_remove_fd(event_, control_.wake_fd());
    if (socket_given_) ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  // ssh_free closes the socket libssh was given, where Finish did not (and frees the channel).
  control_.CloseSocket([&] {
    if (!socket_given_) close(socket_);
    ssh_free(session_);
    session_ = nullptr;
  });
  if (session_ != nullptr) ssh_free(session_);
}

// The callbacks.

int SshStream::AuthNone(ssh_session, const char* user, void* self) {
  SshStream& s = Self(self);
  s.Named(user);
  if (s.shared_.keys != nullptr) return SSH_AUTH_DENIED;  // not an attempt: how clients ask
  s.authenticated_ = true;
  return SSH_AUTH_SUCCESS;
}

int SshStream::AuthPassword(ssh_session, const char* user, const char*, void* self) {
  // The password is never kept: with no keys anyone may log in, and with keys none does so.
  SshStream& s = Self(self);
  s.Named(user);
  if (s.shared_.keys != nullptr) {
    s.Failed();
    return SSH_AUTH_DENIED;
  }
  s.authenticated_ = true;
  return SSH_AUTH_SUCCESS;
}

int SshStream::AuthPublicKey(ssh_session, const char* user, ssh_key key, char state, void* self) {
  SshStream& s = Self(self);
  s.Named(user);
  const bool allowed = s.shared_.keys == nullptr || s.shared_.keys->Allows(key);
  if (state == SSH_PUBLICKEY_STATE_WRONG || !allowed) {
    s.Failed();
    return SSH_AUTH_DENIED;
  }
  // A key offered without a signature is answered "it would do" (libssh does so for
  // SSH_AUTH_SUCCESS); only a signature that libssh found good logs in.
  if (state == SSH_PUBLICKEY_STATE_VALID) s.authenticated_ = true;
  return SSH_AUTH_SUCCESS;
}

ssh_channel SshStream::OpenSession(ssh_session session, void* self) {
  SshStream& s = Self(self);
  if (!s.authenticated_ || s.channel_ != nullptr) return nullptr;  // one session channel
  s.channel_ = ssh_channel_new(session);
  if (s.channel_ != nullptr) ssh_set_channel_callbacks(s.channel_, &s.channel_callbacks_);
  return s.channel_;
}

int SshStream::ChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                           void* self) {
  SshStream& s = Self(self);
  if (is_stderr) return static_cast<int>(len);  // a terminal has no such input
  const std::size_t room = kInputBound - std::min(kInputBound, s.in_.size() - s.in_at_);
  const std::size_t n = std::min<std::size_t>(len, room);
  s.in_.append(static_cast<const char*>(data), n);
  if (n < len) s.held_back_ = true;
  if (n > 0) s.Arrived();
  return static_cast<int>(n);
}

void SshStream::ChannelEof(ssh_session, ssh_channel, void* self) {
  Self(self).eof_ = true;
}

void SshStream::ChannelClose(ssh_session, ssh_channel, void* self) {
  Self(self).Fail("the caller left");
}

int SshStream::PtyRequest(ssh_session, ssh_channel, const char* term, int width, int height, int,
                          int, void* self) {
  SshStream& s = Self(self);
  if (s.pty_ || s.shell_ || s.command_) return 1;
  s.pty_ = true;
  s.type_ = CleanType(term != nullptr ? term : "", false);
  s.TellSize(width, height);
  s.resized_ = false;
  return 0;
}

int SshStream::ShellRequest(ssh_session, ssh_channel, void* self) {
  SshStream& s = Self(self);
  if (s.shell_ || s.command_) return 1;
  s.shell_ = true;
  return 0;
}

int SshStream::ExecRequest(ssh_session, ssh_channel, const char*, void* self) {
  // Taken, so that the line saying how to connect reaches the caller (OpenSSH's client ends at
  // once on a refused command, before what came with the refusal is shown); no command is run.
  SshStream& s = Self(self);
  if (s.shell_ || s.command_) return 1;
  s.command_ = true;
  return 0;
}

int SshStream::SubsystemRequest(ssh_session, ssh_channel, const char*, void*) {
  return 1;
}

int SshStream::EnvRequest(ssh_session, ssh_channel, const char*, const char*, void*) {
  return 1;
}

int SshStream::WindowChange(ssh_session, ssh_channel, int width, int height, int, int, void* self) {
  Self(self).TellSize(width, height);
  return 0;
}

int SshStream::WakeReady(socket_t, int, void* self) {
  SshStream& s = Self(self);
  if (s.control_.TakeWake()) s.woken_ = true;
  return 0;
}

void SshStream::Named(const char* user) {
  // The name of the last attempt: the one that logged in, once one did.
  if (user != nullptr) user_ = SafeText(user, 32);
}

bool SshStream::Failed() {
  return ++failures_ >= kMaxAuthAttempts;
}

// The connection.

void SshStream::Poll(int timeout_ms) {
  if (ssh_event_dopoll(event_, timeout_ms) == SSH_ERROR) CheckConnection();
}

void SshStream::CheckConnection() {
  if (gone_) return;
  if (control_.Forced()) {
    Fail("the connection was closed by the server");
  } else if (ssh_is_connected(session_) == 0) {
    Fail("the caller left");
  } else if (channel_ != nullptr && ssh_channel_is_closed(channel_)) {
    Fail("the caller left");
  }
}

void SshStream::Pump() {
  if (channel_ == nullptr || gone_) return;
  const std::size_t room = kInputBound - std::min(kInputBound, in_.size() - in_at_);
  if (held_back_ && room > 0) {
    char buf[16 * 1024];
    const int n = ssh_channel_read_nonblocking(
        channel_, buf, static_cast<uint32_t>(std::min(room, sizeof buf)), 0);
    if (n > 0) {
      in_.append(buf, static_cast<std::size_t>(n));
      Arrived();
    }
    held_back_ = n > 0 && ssh_channel_poll(channel_, 0) > 0;
  }
  while (Queued() > 0 && !gone_) {
    if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) break;
    const std::size_t window = ssh_channel_window_size(channel_);
    if (window == 0) break;
    const std::size_t n = std::min({Queued(), window, kChunk});
    const int written =
        ssh_channel_write(channel_, out_.data() + out_at_, static_cast<uint32_t>(n));
    if (written < 0) {
      Fail(std::string("the connection failed: ") + ssh_get_error(session_));
      break;
    }
    if (written == 0) break;
    out_at_ += static_cast<std::size_t>(written);
    in_libssh_ = static_cast<std::size_t>(written);
  }
  Compact(out_, out_at_);
}

SshStream::Login SshStream::LogIn(Clock::time_point until) {
  int rc;
  {
    const std::lock_guard lock(shared_.bind_mutex);
    rc = ssh_bind_accept_fd(shared_.bind, session_, socket_);
  }
  socket_given_ = ssh_get_fd(session_) == socket_;
  if (rc != SSH_OK) {
    Fail(std::string("the ssh library took no connection: ") + ssh_get_error(shared_.bind));
    return Login::kFailed;
  }
  ssh_set_server_callbacks(session_, &server_callbacks_);
  ssh_set_blocking(session_, 0);
  auto stopped = [&] {
    if (control_.Ending() || control_.Forced()) return true;
    CheckConnection();
    if (gone_) return true;
    if (Clock::now() >= until) {
      Fail("no login within the time allowed");
      return true;
    }
    return false;
  };

  // The key exchange: its first step makes libssh's poll of the socket, which the event takes.
  rc = ssh_handle_key_exchange(session_);
  event_ = ssh_event_new();
  if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK ||
      ssh_event_add_fd(event_, control_.wake_fd(), POLLIN, &SshStream::WakeReady, this) != SSH_OK) {
    Fail("cannot set up ssh's events");
    return Login::kFailed;
  }
  while (rc == SSH_AGAIN) {
    if (stopped()) return Login::kFailed;
    Poll(MillisecondsUntil(until));
    rc = ssh_handle_key_exchange(session_);
  }
  if (rc != SSH_OK) {
    Fail(std::string("bad input: the key exchange failed: ") + ssh_get_error(session_));
    return Login::kFailed;
  }

  ssh_set_auth_methods(
      session_, shared_.keys != nullptr
                    ? SSH_AUTH_METHOD_PUBLICKEY
                    : SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_PASSWORD);
  while (!shell_ && !command_) {
    if (failures_ >= kMaxAuthAttempts) {
      Fail("too many failed authentication attempts");
      return Login::kFailed;
    }
    if (stopped()) return Login::kFailed;
    Poll(MillisecondsUntil(until));
  }
  if (command_) return Login::kCommand;
  return pty_ ? Login::kTerminal : Login::kNoTerminal;
}

void SshStream::Exchange() {
  Pump();
  CheckConnection();
}

bool SshStream::Write(std::string_view bytes) {
  if (gone_ || PastEndGrace()) return false;
  out_.append(bytes);
  bytes_out_ += bytes.size();
  Pump();
  auto last_progress = Clock::now();
  while (Queued() > settings_.output_bound) {
    CheckConnection();
    if (gone_ || PastEndGrace()) return false;
    const std::size_t before = Queued();
    Poll(1000);
    Pump();
    if (Queued() < before) {
      last_progress = Clock::now();
    } else if (Clock::now() - last_progress >= kWriteStall) {
      Fail("the caller stopped reading");
      return false;
    }
  }
  return !gone_;
}

std::size_t SshStream::Backlog() const {
  const bool pending = (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
  return Queued() + (pending ? in_libssh_ : 0) + SocketBacklog(socket_);
}

void SshStream::Finish(std::string_view line, int exit_status) {
  if (channel_ != nullptr && event_ != nullptr && !gone_ && !control_.Forced()) {
    if (!line.empty()) {
      out_ += (pty_ && shell_ ? "\r\n" : "") + std::string(line) + "\r\n";
    }
    const auto until = Clock::now() + kLastBytesTime;
    auto pending = [&] { return (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0; };
    while ((Queued() > 0 || pending()) && !gone_ && Clock::now() < until) {
      Pump();
      Poll(MillisecondsUntil(until));
      CheckConnection();
    }
    if (!gone_) {
      ssh_channel_request_send_exit_status(channel_, exit_status);
      ssh_channel_send_eof(channel_);
      ssh_channel_close(channel_);
      // The caller closes the connection once it has the channel's end; the server does after
      // a moment at most.
      while (ssh_is_connected(session_) != 0 && !control_.Forced() && Clock::now() < until) {
        Poll(MillisecondsUntil(until));
      }
    }
  }
  if (socket_given_ && ssh_is_connected(session_) != 0 && !control_.Forced()) {
    control_.CloseSocket([&] { ssh_disconnect(session_); });
  }
}

}  // namespace kestrel::kestrel_internal
