// An ssh caller's terminal as a TerminalStream, over one session channel of libssh's server:
// the login (the key exchange, the authentication, the channel, its pseudo-terminal and shell),
// then the channel's data both ways, its window changes, and its end.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <mutex>
#include <string>
#include <string_view>

#include "authorized_keys.h"
#include "connection.h"

namespace kestrel::kestrel_internal {

// What every ssh connection of a server shares.
struct SshShared {
  ssh_bind bind = nullptr;  // the host key; ssh_bind_accept_fd under bind_mutex
  std::mutex bind_mutex;
  const AuthorizedKeys* keys = nullptr;  // none: anyone may log in
};

// At most so many failed authentication attempts; the next ends the connection.
inline constexpr int kMaxAuthAttempts = 3;

class SshStream : public StreamCore {
 public:
  // On the connected socket (handed to libssh here, closed through control).
  SshStream(ConnectionControl& control, StreamSettings settings, SshShared& shared);
  ~SshStream() override;

  // How the login ended.
  enum class Login {
    kTerminal,    // a shell with a pseudo-terminal: the session may start
    kNoTerminal,  // a shell without one (ssh -T, or no terminal at the caller's end)
    kCommand,     // a command (exec), with or without a pseudo-terminal
    kFailed,      // no session: Failure, or the control's end, says why
  };
  // Runs the login until the caller asks for a shell or a command, or until: the time passes,
  // the caller fails to log in kMaxAuthAttempts times, goes away, or the server ends it.
  Login LogIn(Clock::time_point until);
  // The name the caller logged in with.
  const std::string& User() const { return user_; }
  // The connection's end: line (if not empty) on a line of its own, the exit status, the
  // channel closed, what is queued sent for a moment at most, and the connection closed.
  void Finish(std::string_view line, int exit_status);

  bool Write(std::string_view bytes) override;
  std::size_t Backlog() const override;

 private:
  void Exchange() override;
  void Block(int timeout_ms) override { Poll(timeout_ms); }
  bool PeerEnded() const override { return eof_; }
  // libssh's callbacks, with this as their user data.
  static int AuthNone(ssh_session, const char* user, void* self);
  static int AuthPassword(ssh_session, const char* user, const char* password, void* self);
  static int AuthPublicKey(ssh_session, const char* user, ssh_key key, char state, void* self);
  static ssh_channel OpenSession(ssh_session, void* self);
  static int ChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                         void* self);
  static void ChannelEof(ssh_session, ssh_channel, void* self);
  static void ChannelClose(ssh_session, ssh_channel, void* self);
  static int PtyRequest(ssh_session, ssh_channel, const char* term, int width, int height, int, int,
                        void* self);
  static int ShellRequest(ssh_session, ssh_channel, void* self);
  static int ExecRequest(ssh_session, ssh_channel, const char* command, void* self);
  static int SubsystemRequest(ssh_session, ssh_channel, const char* subsystem, void* self);
  static int EnvRequest(ssh_session, ssh_channel, const char* name, const char* value, void* self);
  static int WindowChange(ssh_session, ssh_channel, int width, int height, int, int, void* self);
  static int WakeReady(socket_t fd, int revents, void* self);

  // The user named in an attempt, kept made safe for a terminal and at most 32 characters.
  void Named(const char* user);
  bool Failed();  // one more failed attempt; true when that is too many
  // One round of libssh's events, at most timeout_ms (-1: no limit).
  void Poll(int timeout_ms);
  // Moves what is queued into the channel as far as its window and libssh's own buffer allow;
  // takes what libssh holds back of the input when there is room for it.
  void Pump();
  void CheckConnection();
  std::size_t Queued() const { return out_.size() - out_at_; }

  SshShared& shared_;
  int socket_;
  bool socket_given_ = false;  // libssh owns the socket
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_server_callbacks_struct server_callbacks_{};
  ssh_channel_callbacks_struct channel_callbacks_{};

  std::string user_;
  bool authenticated_ = false;
  int failures_ = 0;
  bool pty_ = false, shell_ = false, command_ = false;
  bool eof_ = false;        // the caller will send no more
  bool held_back_ = false;  // libssh holds input the stream had no room for
  std::string out_;
  std::size_t out_at_ = 0;
  std::size_t in_libssh_ = 0;  // bytes last given to the channel, not yet out of libssh's buffer
};

}  // namespace kestrel::kestrel_internal
