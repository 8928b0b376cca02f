/*
 * Runs a terminal program for callers over ssh and telnet, one thread for each connection. The
 * thread in Serve polls the listeners and a pipe, accepts callers and joins finished threads; a
 * connection's thread reads the optional PROXY header, checks the address limits, logs the caller
 * in and calls the session function. The two sides share atomic counters, and a mutex guards the
 * done flags and the address limits. Stop sets a flag and writes to the pipe, upon which Serve
 * ends the connections, waits out a grace period and joins the threads before it returns.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "address_limits.h"
#include "authorized_keys.h"
#include "connection.h"
#include "host_key.h"
#include "json_log.h"
#include "kestrel/pc/cp437.h"
#include "kestrel/serve/proxy_protocol.h"
#include "kestrel/serve/serve.h"
#include "ssh_stream.h"
#include "telnet_stream.h"

namespace kestrel {

using namespace kestrel_internal;

namespace {

// What the kernel may hold of a connection's output: with more, a caller that reads slowly
// would see old frames long after the backlog says they went.
constexpr int kSocketSendBuffer = 64 * 1024;

// After Listen has run, url carries the port really bound. The fd is -1 once closed, which is how
// Shutdown and Release avoid closing it twice.
struct Listener {
  ListenUrl url;
  int fd = -1;
};

// Must be called before anything else that may set errno, close included.
std::string Errno() {
  return std::strerror(errno);
}

// A socket listening at url (its port filled in where it was 0). Throws std::runtime_error.
int Listen(ListenUrl& url) {
  // Taken before the port is filled in, so an error names the address as it was asked for.
  const std::string where = ListenUrlText(url);
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_INET6;
  // No address means every address, tried on IPv6 first; a colon marks an IPv6 address, and the
  // rest is taken as IPv4.
  if (url.address.empty() || url.address.find(':') != std::string::npos) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(url.port);
    a6.sin6_addr = in6addr_any;
    if (!url.address.empty()) inet_pton(AF_INET6, url.address.c_str(), &a6.sin6_addr);
    length = sizeof a6;
  } else {
    family = AF_INET;
    auto& a4 = reinterpret_cast<sockaddr_in&>(address);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(url.port);
    inet_pton(AF_INET, url.address.c_str(), &a4.sin_addr);
    length = sizeof a4;
  }
  // Non-blocking, because AcceptAll calls accept until it reports that no caller is waiting.
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The fallback is for the empty address alone: an IPv6 address given by name has no IPv4
  // counterpart to listen on.
  if (fd < 0 && url.address.empty() && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    // No IPv6 here: every IPv4 address.
    family = AF_INET;
    address = {};
    auto& a4 = reinterpret_cast<sockaddr_in&>(address);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(url.port);
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof a4;
    fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) throw std::runtime_error("cannot listen on " + where + ": " + Errno());
  const int on = 1, off = 0;
  // Lets a restarted server bind its port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Clearing V6ONLY makes the one socket take IPv4 callers too, whatever the system's default.
  // They arrive with mapped addresses, which AddressText turns back into plain ones.
  if (family == AF_INET6 && url.address.empty()) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, SOMAXCONN) != 0) {
    // Kept before close, which may overwrite errno.
    const std::string reason = Errno();
    close(fd);
    throw std::runtime_error("cannot listen on " + where + ": " + reason);
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  // With port 0 the kernel picks one, and it can be learnt only after bind. It is written into the
  // caller's url, from where the log and Endpoints get it.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0) {
    url.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                 : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  }
  return fd;
}

// An address as text; an IPv4 address on an IPv6 socket as plain IPv4.
std::pair<std::string, std::uint16_t> AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &a4.sin_addr, text, sizeof text);
    return {text, ntohs(a4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(address);
    // A mapped address carries the IPv4 one in its last 4 of 16 bytes. Unwrapping it gives a
    // caller the same text on either kind of socket, so the address limits count it as one.
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      inet_ntop(AF_INET, a6.sin6_addr.s6_addr + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
    }
    return {text, ntohs(a6.sin6_port)};
  }
  return {"", 0};
}

// The reason in a line to the caller, without the name before it.
std::string ReasonOf(const std::string& line, const std::string& name) {
  // With the name "demo", "demo: the server is full" becomes "the server is full"; a line without
  // the prefix is returned whole.
  const std::string prefix = name + ": ";
  return line.starts_with(prefix) ? line.substr(prefix.size()) : line;
}

}  // namespace

// The thread in Serve alone accepts, adds to connections_ and joins. Connection threads get a
// pointer to their own Connection, which stays in the list until its thread is joined, so the
// pointer holds for the thread's whole life.
class Server::Impl {
 public:
  Impl(ServeOptions options, SessionFunction session);
  ~Impl();

  void Serve();
  // Closes the listeners and the pipe, frees the ssh library's part.
  void Release();
  void Stop() {
    // The flag comes before the wake-up: the other way round, Serve could drain the pipe, see no
    // stop and go back to sleep.
    stopping_.store(true);
    Notify();
  }
  // Gives the ports really bound, also where the options asked for port 0.
  std::vector<ListenUrl> Endpoints() const {
    std::vector<ListenUrl> urls;
    for (const Listener& l : listeners_) urls.push_back(l.url);
    return urls;
  }
  // Counts the session functions running now; callers still logging in are counted in logins_
  // instead.
  std::size_t Sessions() const { return sessions_.load(); }

 private:
  struct Connection {
    std::uint64_t id = 0;
    Protocol protocol = Protocol::kSsh;
    // Used from two threads: the connection's own reads its state, while Shutdown calls End and
    // ForceClose on it from the Serve thread.
    std::unique_ptr<ConnectionControl> control;
    std::thread thread;
    bool done = false;  // under mutex_
  };

  // A line to the caller: "NAME: text".
  std::string Line(const std::string& text) const { return options_.name + ": " + text; }
  void Notify() {
    // Async-signal-safe: Stop may be called from a signal handler.
    const int saved = errno;
    // A full pipe fails with EAGAIN and the byte is dropped, which does no harm: the bytes already
    // in it will wake Serve just the same.
    while (write(wake_[1], "s", 1) < 0 && errno == EINTR) {
    }
    errno = saved;
  }
  void Log(const JsonLine& line) { log_->Write(line); }
  JsonLine Event(std::string_view event, const CallerInfo& caller) const;
  void AcceptAll(const Listener& listener);
  void Take(const Listener& listener, int fd, const sockaddr_storage& peer);
  void Reap();
  void Shutdown();
  void RunConnection(Connection& connection, CallerInfo caller);
  // The PROXY header at the start of the connection: its caller, or what was wrong.
  std::optional<std::string> ReadProxyHeader(ConnectionControl& control, CallerInfo& caller,
                                             ServeClock::time_point until);
  // Runs the session on stream once the caller is logged in: the limits checked, the session
  // function called, the end logged. finish(line) ends the connection.
  template <class Stream, class Finish>
  void RunSession(Stream& stream, ConnectionControl& control, CallerInfo& caller, Finish&& finish);

  ServeOptions options_;
  SessionFunction session_;
  std::vector<Listener> listeners_;
  std::unique_ptr<JsonLog> log_;
  // ssh_ holds a plain pointer to this object, so it has to live as long as ssh_ is in use.
  std::unique_ptr<AuthorizedKeys> keys_;
  SshShared ssh_;
  bool ssh_initialised_ = false;
  int wake_[2] = {-1, -1};  // Stop, and a connection's thread ending
  int reserve_fd_ = -1;     // given up to take a connection away when no descriptor is left
  std::atomic<bool> stopping_{false};
  // logins_ counts a connection from Take until its session is about to start or its login ends
  // without one; sessions_ counts from there to the session function's return.
  std::atomic<std::size_t> sessions_{0}, logins_{0};
  std::uint64_t next_id_ = 1;
  bool served_ = false;

  std::mutex mutex_;  // the connections' done flags and the address limits
  std::condition_variable finished_;
  std::list<std::unique_ptr<Connection>> connections_;  // the Serve thread's alone
  AddressLimits limits_;
};

Server::Impl::Impl(ServeOptions options, SessionFunction session)
    : options_(std::move(options)),
      session_(std::move(session)),
      limits_(options_.max_per_address, options_.max_new_per_second) {
  if (options_.listen.empty()) throw std::invalid_argument("Server: no listen address");
  if (!session_) throw std::invalid_argument("Server: no session function");
  // Written as a negated comparison so that NaN is refused along with 0 and negative rates.
  if (options_.max_sessions == 0 || options_.max_per_address == 0 || options_.max_logins == 0 ||
      !(options_.max_new_per_second > 0)) {
    throw std::invalid_argument("Server: a limit of sessions or connections is 0");
  }
  // All addresses are parsed before anything is opened, as one ssh listener among them is enough
  // to need the host key and the ssh library.
  std::vector<ListenUrl> urls;
  bool ssh = false;
  for (const std::string& text : options_.listen) {
    urls.push_back(ParseListenUrl(text));
    ssh = ssh || urls.back().protocol == Protocol::kSsh;
  }
  if (ssh && options_.host_key.empty()) {
    throw std::invalid_argument("Server: an ssh listener needs a host key file (host_key)");
  }
  log_ = std::make_unique<JsonLog>(options_.log);

  // From here on resources are held. A constructor that throws gets no destructor call, so the
  // catch below has to release them itself.
  try {
    if (ssh) {
      ssh_init();
      ssh_initialised_ = true;
      HostKey host = LoadOrMakeHostKey(options_.host_key);
      if (host.made) {
        Log(JsonLine("host key made")
                .Add("file", options_.host_key)
                .Add("fingerprint", host.fingerprint));
      }
      ssh_.bind = ssh_bind_new();
      // Keeps libssh from reading the system's own server configuration, so that the settings come
      // from the options alone.
      const bool no = false;
      const int quiet = SSH_LOG_NOLOG;
      if (ssh_.bind == nullptr ||
          ssh_bind_options_set(ssh_.bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
          ssh_bind_options_set(ssh_.bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK ||
          ssh_bind_options_set(ssh_.bind, SSH_BIND_OPTIONS_IMPORT_KEY, host.key) != SSH_OK) {
        // The import is the last step of the chain, so after a failure anywhere in it the key has
        // not been handed over and is freed here. The bind object is left to Release.
        ssh_key_free(host.key);
        throw std::runtime_error("cannot set up ssh with the host key " +
                                 SafeText(options_.host_key));
      }
      Log(JsonLine("host key").Add("file", options_.host_key).Add("fingerprint", host.fingerprint));
      if (!options_.authorized_keys.empty()) {
        std::vector<std::string> skipped;
        keys_ = std::make_unique<AuthorizedKeys>(
            AuthorizedKeys::Load(options_.authorized_keys, skipped));
        // A key line that is skipped does not stop the server; it is logged with its reason.
        for (const std::string& reason : skipped) {
          Log(JsonLine("key skipped").Add("file", options_.authorized_keys).Add("reason", reason));
        }
        Log(JsonLine("authorized keys")
                .Add("file", options_.authorized_keys)
                .Add("keys", static_cast<std::uint64_t>(keys_->size())));
        ssh_.keys = keys_.get();
      }
    }
    if (pipe(wake_) != 0) throw std::runtime_error("cannot make a pipe: " + Errno());
    for (const int fd : wake_) {
      // Both ends must not block: Serve reads until the pipe is empty, and Notify may run in a
      // signal handler while the pipe is full.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    reserve_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (ListenUrl& url : urls) {
      // The copy of url in the new entry is made before Listen fills in the port, so it is
      // assigned again on the next line.
      listeners_.push_back({url, Listen(url)});
      listeners_.back().url = url;
      Log(JsonLine("listen").Add("url", ListenUrlText(url)));
    }
  } catch (...) {
    Release();
    throw;
  }
}

Server::Impl::~Impl() {
  Release();
}

// May run more than once, after a failed constructor step or after Shutdown: what is closed or
// freed is marked so and passed over the next time. The bind object goes before ssh_finalize,
// which ends the library it belongs to.
void Server::Impl::Release() {
  for (Listener& l : listeners_) {
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
  }
  listeners_.clear();
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (reserve_fd_ >= 0) close(reserve_fd_);
  reserve_fd_ = -1;
  if (ssh_.bind != nullptr) ssh_bind_free(ssh_.bind);
  ssh_.bind = nullptr;
  if (ssh_initialised_) ssh_finalize();
  ssh_initialised_ = false;
}

JsonLine Server::Impl::Event(std::string_view event, const CallerInfo& caller) const {
  JsonLine line(event);
  line.Add("connection", caller.connection)
      .Add("protocol", ProtocolName(caller.protocol))
      .Add("address", caller.address)
      .Add("port", static_cast<std::uint64_t>(caller.port));
  return line;
}

void Server::Impl::Serve() {
  // A second run is impossible, as Shutdown has closed the listeners by the time the first one
  // returns.
  if (served_) throw std::logic_error("Server::Serve: called a second time");
  served_ = true;
  std::vector<pollfd> fds;
  for (const Listener& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
  // The pipe goes last, so that fds[i] belongs to listeners_[i] in the loop below.
  fds.push_back({wake_[0], POLLIN, 0});
  while (!stopping_.load()) {
    const int ready = poll(fds.data(), fds.size(), -1);
    // After a failed poll the revents are not to be relied on, so the round is dropped and the
    // stop flag is looked at again.
    if (ready < 0) continue;  // EINTR
    if (fds.back().revents & POLLIN) {
      char buf[64];
      // Several wake-ups may have gathered; one pass of Reap deals with all of them, so the pipe
      // is emptied first.
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
      Reap();
    }
    // Looked at again after the wait, so that no new caller is taken once Stop has been called.
    if (stopping_.load()) break;
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (fds[i].revents & POLLIN) AcceptAll(listeners_[i]);
    }
  }
  Shutdown();
}

void Server::Impl::AcceptAll(const Listener& listener) {
  // A round takes so many at most, so that one listener's flood leaves the others their turn.
  for (int taken = 0; taken < 64; ++taken) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Take(listener, fd, peer);
      continue;
    }
    // These concern the one call or a caller who has already gone, not the listener, so the next
    // caller is tried. The attempt still counts towards the 64.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if ((errno == EMFILE || errno == ENFILE) && reserve_fd_ >= 0) {
      // No descriptor left: the reserve one is given up to take the caller away, so that the
      // listener does not stay ready with a caller that can never be taken.
      close(reserve_fd_);
      const int taken_fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (taken_fd >= 0) close(taken_fd);
      reserve_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
      Log(JsonLine("refused")
              .Add("protocol", ProtocolName(listener.url.protocol))
              .Add("reason", "no file descriptor left"));
      continue;
    }
    return;  // EAGAIN, or a failure the next round may not have
  }
}

void Server::Impl::Take(const Listener& listener, int fd, const sockaddr_storage& peer) {
  CallerInfo caller;
  caller.connection = next_id_++;
  caller.protocol = listener.url.protocol;
  std::tie(caller.address, caller.port) = AddressText(peer);
  // Only this thread raises logins_, and the others only lower it, so the limit cannot be overshot
  // between this check and the increment below. Refusing here spares a thread.
  if (logins_.load() >= options_.max_logins) {
    close(fd);
    Log(Event("refused", caller).Add("reason", "too many callers logging in at once"));
    return;
  }
  const int on = 1;
  // Sends small writes at once instead of holding them back to be merged, which would make typing
  // feel slow.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketSendBuffer, sizeof kSocketSendBuffer);
  auto connection = std::make_unique<Connection>();
  connection->id = caller.connection;
  connection->protocol = caller.protocol;
  try {
    connection->control = std::make_unique<ConnectionControl>(fd);
  } catch (const std::exception& e) {
    close(fd);
    Log(Event("refused", caller).Add("reason", e.what()));
    return;
  }
  // The object is on the heap, so this pointer stays good when the unique_ptr moves into
  // connections_ below.
  Connection* c = connection.get();
  // Counted before the thread starts: the thread may finish its login at once, and lowering the
  // count first would wrap it below 0.
  ++logins_;
  try {
    c->thread = std::thread([this, c, caller] {
      RunConnection(*c, caller);
      {
        // The flag changes under the mutex so that Shutdown cannot miss it between testing its
        // condition and going to sleep. The pipe is written afterwards, so the Reap it causes
        // finds the flag set.
        const std::lock_guard lock(mutex_);
        c->done = true;
      }
      finished_.notify_all();
      Notify();
    });
  } catch (const std::system_error& e) {
    --logins_;
    close(fd);
    Log(Event("refused", caller).Add("reason", std::string("no thread: ") + e.what()));
    return;
  }
  connections_.push_back(std::move(connection));
}

// A thread sets done as nearly its last act, so the join is short and does not hold up accepting.
// The mutex is let go before it.
void Server::Impl::Reap() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    bool done;
    {
      const std::lock_guard lock(mutex_);
      done = (*it)->done;
    }
    if (!done) {
      ++it;
      continue;
    }
    (*it)->thread.join();
    it = connections_.erase(it);
  }
}

void Server::Impl::Shutdown() {
  for (Listener& l : listeners_) {
    close(l.fd);
    // Marked closed because Release runs later, when the number may already belong to another
    // file.
    l.fd = -1;
  }
  // May include connections that have ended but were not yet reaped.
  const std::size_t open_then = connections_.size();
  Log(JsonLine("stop").Add("connections", static_cast<std::uint64_t>(open_then)));
  // A request first: sessions get the grace period to end by themselves, with this line as their
  // reason.
  for (const auto& c : connections_) c->control->End(Line("the server is shutting down"));
  {
    std::unique_lock lock(mutex_);
    // Each ending thread signals, and the condition then looks at the whole list; the wait ends
    // early once all are done.
    finished_.wait_for(lock, options_.shutdown_grace, [&] {
      for (const auto& c : connections_) {
        if (!c->done) return false;
      }
      return true;
    });
    // Past the grace, the connections still open are closed under their sessions.
    for (const auto& c : connections_) {
      if (!c->done) c->control->ForceClose();
    }
  }
  // Has no time limit: a session function that does not return after ForceClose keeps Serve from
  // returning.
  for (const auto& c : connections_) c->thread.join();
  connections_.clear();
  Log(JsonLine("stopped").Add("connections", static_cast<std::uint64_t>(open_then)));
}

std::optional<std::string> Server::Impl::ReadProxyHeader(ConnectionControl& control,
                                                         CallerInfo& caller,
                                                         ServeClock::time_point until) {
  // Holds the header so far and is parsed anew from its start after each read. A header of 28
  // bytes sent in one piece takes three reads: 15, 1 and 12.
  std::string bytes;
  for (;;) {
    const ProxyParse parse = ParseProxyHeader(bytes);
    if (parse.status == ProxyParse::Status::kDone) {
      // LOCAL and UNKNOWN headers name no source; the caller then keeps the address of the
      // socket's peer.
      if (parse.header.source) {
        caller.address = parse.header.source->address;
        caller.port = parse.header.source->port;
      }
      return std::nullopt;
    }
    if (parse.status == ProxyParse::Status::kInvalid)
      return "bad input: PROXY header: " + parse.error;
    if (control.Ending() || control.Forced()) return control.EndLine();
    if (ServeClock::now() >= until) return std::string("no PROXY header within the time allowed");
    pollfd fds[2] = {{control.socket(), POLLIN, 0}, {control.wake_fd(), POLLIN, 0}};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (poll(fds, 2, MillisecondsUntil(until)) <= 0) continue;
    // Clears the wake-up so that poll does not return for it again; what it announced is seen by
    // the check of control at the top.
    if (fds[1].revents & POLLIN) control.TakeWake();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[kProxyV2FixedLength + kProxyV2MaxAddressLength];
      // Reads no more than the parser wants, as what follows belongs to telnet or ssh and must
      // stay in the socket for the stream.
      const ssize_t n = recv(control.socket(), buf, std::min(parse.wanted, sizeof buf), 0);
      if (n == 0) return std::string("the caller left");
      if (n < 0 && errno != EAGAIN && errno != EINTR) return "the connection failed: " + Errno();
      if (n > 0) bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
}

template <class Stream, class Finish>
void Server::Impl::RunSession(Stream& stream, ConnectionControl& control, CallerInfo& caller,
                              Finish&& finish) {
  // The login is over. RunConnection clears logging_in just before the call, so the count goes
  // down once and not again in stop_login.
  --logins_;
  caller.type = stream.Type();
  caller.columns = stream.Columns();
  caller.rows = stream.Rows();
  auto refuse = [&](const std::string& text) {
    finish(Line(text));
    Log(Event("refused", caller).Add("user", caller.user).Add("reason", text));
  };
  // A stop may have come during the login; it is checked before a session is counted or started.
  if (stopping_.load() || control.Ending()) {
    refuse("the server is shutting down");
    return;
  }
  // Checks the limit and takes a place in one atomic step. With a limit of 10 and 9 running, two
  // threads may both read 9: one makes it 10, the other's exchange fails, reloads 10 into running
  // and is refused.
  std::size_t running = sessions_.load();
  do {
    if (running >= options_.max_sessions) {
      refuse("the server is full (" + std::to_string(options_.max_sessions) +
             " sessions); try again later");
      // No place was taken on this path, so sessions_ is left as it is.
      return;
    }
  } while (!sessions_.compare_exchange_weak(running, running + 1));

  stream.Start();
  const auto started = ServeClock::now();
  Log(Event("start", caller)
          .Add("user", caller.user)
          .Add("term", caller.type)
          .Add("columns", caller.columns)
          .Add("rows", caller.rows));
  std::string failure;
  // An exception that left the thread would end the whole process, so it is caught here and ends
  // this one session.
  try {
    session_(stream, caller);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an exception of an unknown type";
  }
  // The place is given back before the farewell, so a caller slow to read it does not keep another
  // out.
  --sessions_;

  std::string line, reason;
  // The first cause that applies wins: a failure, then an end asked for through control, then a
  // caller who left. The exception's text goes to the log alone; the caller learns just that the
  // session failed.
  if (!failure.empty()) {
    line = Line("the session failed");
    reason = "the session failed: " + failure;
  } else if (control.Ending()) {
    line = control.EndLine();
    reason = ReasonOf(line, options_.name);
    if (control.Forced()) reason += " (closed under the session)";
  } else if (stream.Gone()) {
    reason = stream.Failure();
  } else {
    reason = "the program ended";
  }
  finish(line);
  const double seconds = std::chrono::duration<double>(ServeClock::now() - started).count();
  Log(Event("end", caller)
          .Add("user", caller.user)
          .Add("term", caller.type)
          .Add("columns", caller.columns)
          .Add("rows", caller.rows)
          .Seconds("duration", seconds)
          .Add("bytes_in", stream.BytesIn())
          .Add("bytes_out", stream.BytesOut())
          .Add("reason", reason));
}

void Server::Impl::RunConnection(Connection& connection, CallerInfo caller) {
  ConnectionControl& control = *connection.control;
  const auto accepted = ServeClock::now();
  const auto login_until = accepted + options_.login_grace;
  bool logging_in = true;  // logins_ counts this connection until its session starts
  // May be called more than once: the exchange lets only the first call lower logins_, and none
  // does once the session has taken over the count.
  auto stop_login = [&] {
    if (std::exchange(logging_in, false)) --logins_;
  };
  auto error = [&](const std::string& reason) {
    stop_login();
    Log(Event("error", caller).Add("user", caller.user).Add("reason", reason));
  };

  if (options_.proxy_protocol) {
    // Comes before the address limits, which must count the caller named in the header; otherwise
    // all callers behind one balancer would share its address.
    if (const auto problem = ReadProxyHeader(control, caller, login_until)) {
      error(*problem);
      control.CloseSocket([&] { close(control.socket()); });
      return;
    }
  }
  AddressLimits::Verdict verdict;
  {
    const std::lock_guard lock(mutex_);
    verdict = limits_.Admit(caller.address, ServeClock::now());
  }
  // Gives the address its place back on each way out, early returns and exceptions included, but
  // only if Admit granted one. The stream below lives in an inner scope, so it is gone before the
  // place is free.
  struct Release {
    Impl& impl;
    const std::string address;
    bool admitted;
    ~Release() {
      if (!admitted) return;
      const std::lock_guard lock(impl.mutex_);
      impl.limits_.Release(address);
    }
  } release{*this, caller.address, verdict == AddressLimits::Verdict::kAdmitted};
  const std::string too_many = "too many connections from your address";
  const std::string too_fast = "too many new connections from your address; wait a moment";

  StreamSettings settings;
  settings.output_bound = options_.output_bound;
  settings.idle_limit = options_.idle_limit;
  settings.session_limit = options_.session_limit;
  settings.end_grace = options_.shutdown_grace;
  settings.name = options_.name;

  auto refused = [&](const std::string& reason) {
    stop_login();
    Log(Event("refused", caller).Add("user", caller.user).Add("reason", reason));
  };
  try {
    if (connection.protocol == Protocol::kTelnet) {
      TelnetStream stream(control, settings);
      // Telnet can show a line without a login, so a refused caller is told before any
      // negotiation.
      if (verdict != AddressLimits::Verdict::kAdmitted) {
        const std::string& reason =
            verdict == AddressLimits::Verdict::kTooFast ? too_fast : too_many;
        stream.Finish(Line(reason));
        refused(reason);
        return;
      }
      if (!stream.Negotiate(accepted + options_.telnet_answer_wait, login_until)) {
        if (control.Ending()) {
          stream.Finish(control.EndLine());
          refused(ReasonOf(control.EndLine(), options_.name));
        } else {
          stream.Finish("");
          error(stream.Failure());
        }
        return;
      }
      // Hands the count over to RunSession, which lowers logins_ first thing; cleared later, it
      // would be lowered twice.
      logging_in = false;
      RunSession(stream, control, caller, [&](const std::string& line) { stream.Finish(line); });
    } else {
      SshStream stream(control, settings, ssh_);
      if (verdict == AddressLimits::Verdict::kTooFast) {
        refused(too_fast);  // closed unread: a login would cost what the limit is to spare
        return;
      }
      const SshStream::Login login = stream.LogIn(login_until);
      // Taken before the result is looked at, so that the log names the user of a failed login
      // too.
      caller.user = stream.User();
      if (login == SshStream::Login::kFailed) {
        stream.Finish("", 1);
        if (control.Ending()) {
          refused(ReasonOf(control.EndLine(), options_.name));
        } else {
          error(stream.Failure());
        }
        return;
      }
      // Unlike the caller who comes too fast, this one is logged in first and then gets the reason
      // through the ssh stream.
      if (verdict == AddressLimits::Verdict::kTooMany) {
        stream.Finish(Line(too_many), 1);
        refused(too_many);
        return;
      }
      // The login itself was good, but a session needs a terminal, so the caller is told how to
      // ask for one.
      if (login == SshStream::Login::kNoTerminal || login == SshStream::Login::kCommand) {
        const std::string reason =
            login == SshStream::Login::kNoTerminal
                ? "no terminal: connect with ssh -t to see the program"
                : "commands are not run here: connect with ssh -t and no command";
        stream.Finish(Line(reason), 1);
        refused(reason);
        return;
      }
      logging_in = false;
      // The exit status follows the line: 0 when the program ended with nothing to say, 1 when
      // there is a reason to show.
      RunSession(stream, control, caller,
                 [&](const std::string& line) { stream.Finish(line, line.empty() ? 0 : 1); });
    }
  } catch (const std::exception& e) {
    // Also gives back the login count if the exception came before the session took it over.
    error(std::string("the connection failed: ") + e.what());
  }
  control.CloseSocket([&] { close(control.socket()); });
}

Server::Server(ServeOptions options, SessionFunction session)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(session))) {}
Server::~Server() = default;
std::vector<ListenUrl> Server::Endpoints() const {
  return impl_->Endpoints();
}
void Server::Serve() {
  impl_->Serve();
}
void Server::Stop() {
  impl_->Stop();
}
std::size_t Server::Sessions() const {
  return impl_->Sessions();
}

}  // namespace kestrel
