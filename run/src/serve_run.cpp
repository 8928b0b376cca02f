#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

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
    RunOptions own = run;
    own.stream = &terminal;
    const RunResult result = Run(own, program);
    // A program that failed says so to its caller alone, as a live run says it on its
    // terminal's standard error; the server's log has the session's end. A session that the
    // caller or the server ended (a limit, a shutdown) is told why by the server.
    const bool ended_outside = terminal.Wait(TerminalStream::Clock::now()).closed;
    if (result.status != kExitEnded && result.status != kExitTimeLimit && !ended_outside) {
      terminal.Write(info.name + ": " + result.message + "\r\n");
    }
  });
  const StopSignals signals(server);
  if (started) started(server);
  server.Serve();
}

}  // namespace kestrel
