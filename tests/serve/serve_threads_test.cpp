// Twenty sessions at once, each on its own thread, typed at and echoed, then a Stop with all of
// them open; a few ssh logins beside them. Run under ThreadSanitizer too (the tsan preset).
#include <gtest/gtest.h>

#include <memory>

#include "ssh_client.h"

namespace {

using namespace kestrel;
using namespace kestrel::test;

// Puts load on the server's threads: twenty telnet clients stay connected through five rounds of
// typing and echo, then Stop ends them together. The sessions record into one Seen under its
// mutex, while the test's own thread drives the telnet clients. The final checks need Stop to have
// returned, as that completes the log and the callers' last lines.
TEST(ServeThreads, TwentySessionsAtOnceThenAStop) {
  ServeOptions options = LoopbackOptions({"telnet://127.0.0.1:0", "ssh://127.0.0.1:0"});
  Seen seen;
  RunningServer server(options, Recorder(seen, "ready\r\n", [](const std::string& got) {
                         return "echo " + got + "\r\n";
                       }));
  constexpr int kSessions = 20;
  std::vector<std::unique_ptr<TelnetClient>> clients;
  for (int i = 0; i < kSessions; ++i) {
    // Each client reports its own width, 80 to 99, so sessions mixed up would show as fewer than
    // twenty widths below.
    clients.push_back(std::make_unique<TelnetClient>(
        server.Port(0), TelnetClient::Answers{{{80 + i, 25}}, "xterm"}));
  }
  for (auto& client : clients) ASSERT_TRUE(client->ReadUntil("ready"));
  for (int round = 0; round < 5; ++round) {
    // Input goes to all clients before an echo is read, so the sessions are at work together.
    for (int i = 0; i < kSessions; ++i)
      clients[i]->Send(std::to_string(i) + "." + std::to_string(round) + ";");
    for (int i = 0; i < kSessions; ++i) {
      ASSERT_TRUE(clients[i]->ReadUntil(std::to_string(i) + "." + std::to_string(round) + ";"));
    }
  }
  ASSERT_TRUE(Eventually([&] { return server.server().Sessions() == kSessions; }));
  if (HaveOpenSsh()) {
    std::vector<std::thread> logins;
    std::atomic<int> told{0};
    for (int i = 0; i < 2; ++i) {
      logins.emplace_back([&] {
        auto arguments = SshArguments(server.Port(1));
        arguments.push_back("-T");
        arguments.push_back("127.0.0.1");
        if (RunToEnd(arguments).output.find("ssh -t") != std::string::npos) ++told;
      });
    }
    for (auto& t : logins) t.join();
    EXPECT_EQ(told.load(), 2);
  }
  server.Stop();
  for (auto& client : clients) {
    EXPECT_TRUE(client->ReadToEnd());
    EXPECT_NE(client->data().find("the server is shutting down"), std::string::npos);
  }
  std::set<int> widths;
  for (int i = 0; i < kSessions; ++i) widths.insert(seen.At(i).caller.columns);
  EXPECT_EQ(widths.size(), static_cast<std::size_t>(kSessions));
  // The ssh logins, which asked for no terminal, add no end line.
  EXPECT_EQ(server.CountLog("end"), static_cast<std::size_t>(kSessions));
}

}  // namespace
