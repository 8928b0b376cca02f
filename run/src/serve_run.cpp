#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kestrel/run/serve.h"

namespace kestrel {

namespace {

// The server that SIGTERM and SIGINT stop: one a process at a time.
std::atomic<Server*> g_stopped_by_signal{nullptr};

void OnStopSignal(int) {
  const int saved_errno = errno;
  if (Server* server = g_stopped_by_signal.load()) server->Stop();
  errno = saved_errno;
}

// SIGTERM and SIGINT stop the server for as long as this lives, and SIGPIPE is ignored (a caller
// gone mid-write is an error of that session's write, not the process's end); the handlers
// before are put back after.
class StopSignals {
 public:
  explicit StopSignals(Server& server) {
    Server* none = nullptr;
    if (!g_stopped_by_signal.compare_exchange_strong(none, &server)) {
      throw std::runtime_error("another server in this process has the signals");
    }
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, &term_);
    sigaction(SIGINT, &sa, &int_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &pipe_);
  }
  ~StopSignals() {
    sigaction(SIGTERM, &term_, nullptr);
    sigaction(SIGINT, &int_, nullptr);
    sigaction(SIGPIPE, &pipe_, nullptr);
    g_stopped_by_signal.store(nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction term_ {
  }, int_{}, pipe_{};
};

// A caller's terminal as its run sees it, noting the caller's end as the run meets it (the
// stream closed: the caller left, or the server ends the session; or a write that can no
// longer go out). A run that ends so ended with its terminal, not by a fault of the program:
// the caller has nothing more to be told than the server's own line of why.
class WatchedStream final : public TerminalStream {
 public:
  explicit WatchedStream(TerminalStream& stream) : stream_(stream) {}

  Events Wait(std::optional<Clock::time_point> until) override {
    const Events events = stream_.Wait(until);
    closed_ = closed_ || events.closed;
    return events;
  }
  std::size_t Read(std::span<char> into) override { return stream_.Read(into); }
  bool Write(std::string_view bytes) override {
    const bool written = stream_.Write(bytes);
    closed_ = closed_ || !written;
    return written;
  }
  std::size_t Backlog() const override { return stream_.Backlog(); }
  int Columns() const override { return stream_.Columns(); }
  int Rows() const override { return stream_.Rows(); }
  std::string Type() const override { return stream_.Type(); }
  bool Cp437() const override { return stream_.Cp437(); }
  void Wake() override { stream_.Wake(); }

  // The run met the caller's end.
  bool Closed() const { return closed_; }

 private:
  TerminalStream& stream_;
  bool closed_ = false;
};

}  // namespace

void Serve(const ServeOptions& options, const ProgramInfo& info,
           const std::function<void()>& program, const RunOptions& base,
           const std::function<void(Server&)>& started) {
  ServeOptions serve = options;
  if (!info.name.empty()) serve.name = info.name;
  RunOptions run = base;
  run.mode = RunMode::kLive;
  run.handle_signals = false;
  run.record.reset();
  run.machine = nullptr;
  Server server(serve, [&](TerminalStream& terminal, const CallerInfo&) {
    WatchedStream watched(terminal);
    RunOptions own = run;
    own.stream = &watched;
    const RunResult result = Run(own, program);
    // A program that failed says so to its caller alone, as a live run says it on its
    // terminal's standard error; the server's log has the session's end. A run that ended with
    // the caller's terminal has no such line: the server's says why the session ended.
    if (result.status != kExitEnded && result.status != kExitTimeLimit && !watched.Closed()) {
      terminal.Write(info.name + ": " + result.message + "\r\n");
    }
  });
  const StopSignals signals(server);
  if (started) started(server);
  server.Serve();
}

}  // namespace kestrel
