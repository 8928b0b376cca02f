/// \file
/// A program shown to many callers at once over ssh and telnet from one process: the
/// listeners, the logins, the limits, a log of JSON lines, and a session function called on a
/// thread of its own for each caller, with the caller's terminal as a TerminalStream.
///
/// The log has one JSON object a line, each with "time" (UTC, to the millisecond) and "event":
/// "listen" (url, with the port the system picked), "host key made" and "host key" (file,
/// fingerprint), "authorized keys" (file, keys) and "key skipped" (file, reason), "start" and
/// "end" of a session, "refused" (a limit, no terminal, a command, a shutdown), "error" (the
/// connection ended before a session: bad input, no login in time, the caller gone), "stop"
/// and "stopped" (connections). A caller's events have connection (a number), protocol,
/// address and port (behind a balancer, the caller's), and user; "start" and "end" have term,
/// columns and rows; "end" has duration (seconds), bytes_in, bytes_out and reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/term/terminal_stream.h"

namespace kestrel {

/// How a caller reached the server.
enum class Protocol {
  kSsh,     ///< ssh, with a pseudo-terminal
  kTelnet,  ///< telnet
};

/// "ssh" or "telnet", as the listen addresses and the log write them.
std::string_view ProtocolName(Protocol protocol);

/// One address to listen on: `ssh://ADDRESS:PORT` or `telnet://ADDRESS:PORT`.
struct ListenUrl {
  Protocol protocol = Protocol::kSsh;  ///< what callers speak there
  /// The numeric address to listen on ("127.0.0.1", "::1"), "" for every address (IPv6 and
  /// IPv4 where the system allows both on one socket, else IPv4).
  std::string address;
  std::uint16_t port = 0;  ///< the port; 0: one the system picks (Server::Endpoints tells it)
};

/// A listen address that does not parse: says which and why.
class ListenUrlError : public std::runtime_error {
 public:
  /// "bad listen address 'URL': REASON", the address made safe for a terminal.
  ListenUrlError(std::string_view url, const std::string& reason);
};

/// Parses `ssh://ADDRESS:PORT` or `telnet://ADDRESS:PORT`: ADDRESS is a numeric IPv4 address,
/// an IPv6 address in brackets (`[::1]`), or nothing (every address); PORT is 0 to 65535
/// (0: the system picks). Throws ListenUrlError for anything else.
ListenUrl ParseListenUrl(std::string_view url);
/// The URL of a listen address, as ParseListenUrl reads it back (`ssh://[::1]:2222`).
std::string ListenUrlText(const ListenUrl& url);

/// What the server knows of a caller when its session starts.
struct CallerInfo {
  /// The caller's IP address as text (behind a balancer that sends a PROXY header, the one the
  /// header names).
  std::string address;
  std::uint16_t port = 0;              ///< the caller's port
  std::string user;                    ///< ssh: the name it logged in with; telnet: ""
  Protocol protocol = Protocol::kSsh;  ///< how it came
  std::string type;                    ///< its terminal's type, as TerminalStream::Type
  int columns = 80;                    ///< its terminal's width at the start
  int rows = 25;                       ///< its terminal's height at the start
  std::uint64_t connection = 0;        ///< the number the log gives the connection
};

/// What a session does with a caller: runs on a thread of its own for as long as the caller is
/// there. It returns when Wait reports closed (the caller left, or the server ends the session
/// for a limit or a shutdown: then the bytes that hand the terminal back still go out). An
/// exception out of it ends that session alone, logged.
using SessionFunction = std::function<void(TerminalStream& terminal, const CallerInfo& caller)>;

/// How the server runs. Durations of zero mean no limit.
struct ServeOptions {
  /// Where to listen: `ssh://ADDRESS:PORT`, `telnet://ADDRESS:PORT` (see ParseListenUrl).
  std::vector<std::string> listen;
  /// The ssh host key (OpenSSH's format). A missing file is made at the first start (a new
  /// ed25519 key, mode 0600); one that others may read or write, or a symbolic link, is
  /// refused. Needed where an ssh listener is.
  std::string host_key;
  /// OpenSSH's authorized_keys file: only the keys in it may log in over ssh. "": anyone may,
  /// with any name and no password (a public demo).
  std::string authorized_keys;
  std::size_t max_sessions = 100;  ///< sessions at once, in all
  /// Connections at once from one address (its sessions and those still logging in).
  std::size_t max_per_address = 4;
  /// New connections from one address a second (over ten seconds); more are refused.
  double max_new_per_second = 2;
  /// Connections still logging in at once (before their session starts); more are closed at
  /// once, unread.
  std::size_t max_logins = 64;
  /// A session that gets no input for this long ends.
  std::chrono::milliseconds idle_limit = std::chrono::minutes(30);
  /// A session ends after this long, whatever it does.
  std::chrono::milliseconds session_limit = std::chrono::hours(4);
  /// Each connection starts with a PROXY header (version 1 or 2) that names the caller, as a
  /// load balancer's `send-proxy` or `send-proxy-v2` sends it; one without is refused.
  bool proxy_protocol = false;
  /// The log, one JSON line an event: a file's path (appended to), or "-" for the standard
  /// output.
  std::string log = "-";
  /// At a shutdown (Stop), how long sessions have to hand their terminals back before their
  /// connections are closed under them; also how long Write still works after the server ended
  /// a session.
  std::chrono::milliseconds shutdown_grace = std::chrono::seconds(5);
  /// How long a caller has from connecting to its session's start (the PROXY header, the ssh
  /// login, the telnet negotiation); at most 3 ssh authentication attempts are allowed in it.
  std::chrono::milliseconds login_grace = std::chrono::seconds(10);
  /// How long a telnet client has to tell its size and type; one that does not is taken as
  /// 80x25 and "ansi".
  std::chrono::milliseconds telnet_answer_wait = std::chrono::seconds(3);
  /// How many bytes a session's output may queue before Write blocks.
  std::size_t output_bound = 256 * 1024;
  /// The name at the start of the lines the server writes to callers ("NAME: the server is
  /// full") and of its messages.
  std::string name = "kestrel";
};

/// The server: listens where its options say, logs callers in, and runs the session function
/// for each on a thread of its own until Stop.
class Server {
 public:
  /// Opens the listeners and the log, and reads (or makes) the host key and reads the
  /// authorized keys. Throws ListenUrlError for a listen address that does not parse,
  /// std::invalid_argument for options no server can take (no listener, a limit of 0, an ssh
  /// listener without host_key), std::runtime_error naming the file or address and the reason
  /// for a host key, key file, log or address that cannot be used.
  Server(ServeOptions options, SessionFunction session);
  /// Closes the listeners. Serve must have returned first (or never have been called).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The addresses listened on, in the order of the options, with the ports the system picked
  /// for port 0.
  std::vector<ListenUrl> Endpoints() const;
  /// Accepts callers until Stop, then ends the sessions (each caller told in one line), gives
  /// them shutdown_grace to hand their terminals back, closes the connections still open, waits
  /// for every session thread, and returns. Called once.
  void Serve();
  /// From any thread, and from a signal handler (it only sets a flag and writes to a pipe):
  /// Serve stops taking callers and ends.
  void Stop();
  /// Sessions running now (those whose session function was called and has not returned).
  std::size_t Sessions() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel
