// The server behind a real load balancer (haproxy) that sends the PROXY header, version 1 for
// telnet and version 2 for ssh: the log names the caller, not the balancer.
#include <gtest/gtest.h>

#include <csignal>

#include "ssh_client.h"

namespace {

using namespace kestrel;
using namespace kestrel::test;

const char* kHaproxy = "/usr/sbin/haproxy";

// A port nothing listens on now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks bind to pick an unused port, and getsockname then reads the chosen
  // number back into a.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

// haproxy in the foreground with config, ended at the end.
class Balancer {
 public:
  Balancer(const std::string& config, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0644);
    // Runs after descriptor 1 is opened on output, so haproxy's errors land in the same file as
    // its standard output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -db keeps haproxy from going to the background, so pid_ stays the process that the
    // destructor ends and reaps.
    const char* argv[] = {kHaproxy, "-db", "-f", config.c_str(), nullptr};
    if (posix_spawn(&pid_, kHaproxy, &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      // After a failed spawn pid_ holds nothing dependable; -1 makes started() false and the
      // destructor do nothing.
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Balancer() {
    // kill would take 0 as the test's own process group and -1 as every process it may signal, so
    // neither may reach it.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same process a second time.
  Balancer(const Balancer&) = delete;
  Balancer& operator=(const Balancer&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return connected;
}

TEST(ServeBehindABalancer, TheLogNamesTheCallerNotTheBalancer) {
  if (::access(kHaproxy, X_OK) != 0 || !HaveOpenSsh()) GTEST_SKIP() << "haproxy or ssh missing";
  ServeOptions options = LoopbackOptions({"ssh://127.0.0.1:0", "telnet://127.0.0.1:0"});
  options.proxy_protocol = true;
  Seen seen;
  RunningServer server(options, Recorder(seen));
  // The server can listen on port 0 and report its choice, but haproxy's config needs its front
  // ports written down beforehand.
  const int ssh_front = FreePort(), telnet_front = FreePort();
  const std::string config = server.dir() / "haproxy.cfg";
  {
    // The inner scope closes the stream, so the whole config is on disk before haproxy starts.
    std::ofstream cfg(config);
    cfg << "global\n  maxconn 64\n"
        << "defaults\n  mode tcp\n  timeout connect 10s\n  timeout client 60s\n"
        << "  timeout server 60s\n"
        << "frontend ssh_in\n  bind 127.0.0.1:" << ssh_front << "\n  default_backend ssh_out\n"
        << "backend ssh_out\n  server kestrel 127.0.0.1:" << server.Port(0)
        << " send-proxy-v2 source 127.0.0.1\n"
        << "frontend telnet_in\n  bind 127.0.0.1:" << telnet_front
        << "\n  default_backend telnet_out\n"
        << "backend telnet_out\n  server kestrel 127.0.0.1:" << server.Port(1)
        << " send-proxy source 127.0.0.1\n";
  }
  Balancer haproxy(config, server.dir() / "haproxy.out");
  ASSERT_TRUE(haproxy.started());
  // started() tells only that the process was spawned; the callers below need both front ports to
  // be accepting.
  ASSERT_TRUE(Eventually([&] { return Accepts(ssh_front) && Accepts(telnet_front); }));

  TelnetClient telnet(telnet_front, {{{80, 25}}, "xterm"}, "127.0.0.3");
  ASSERT_TRUE(telnet.ReadUntil("ready"));
  EXPECT_EQ(seen.At(0).caller.address, "127.0.0.3");
  EXPECT_FALSE(
      server.WaitForLog("start", {{"address", "127.0.0.3"}, {"protocol", "telnet"}}).empty());

  auto arguments = SshArguments(ssh_front);
  // -b sets the caller's source address, different from telnet's, and -T asks for no terminal, so
  // the server turns the session down; even then its log must carry the caller's address.
  for (const char* a : {"-b", "127.0.0.4", "-T", "127.0.0.1"}) arguments.push_back(a);
  const Ran ssh = RunToEnd(arguments);
  EXPECT_NE(ssh.output.find("connect with ssh -t"), std::string::npos) << ssh.output;
  EXPECT_FALSE(
      server.WaitForLog("refused", {{"address", "127.0.0.4"}, {"protocol", "ssh"}}).empty());
}

}  // namespace
