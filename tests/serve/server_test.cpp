// The server as a whole: its limits, each ending with a line that says why; the PROXY header's
// caller in the log; bad input of every kind ending its connection alone; a session that
// throws; Stop with sessions open.
#include <gtest/gtest.h>

#include <memory>

#include "serve_support.h"

namespace {

using namespace kestrel;
using namespace kestrel::test;

// Runs a real server on loopback ports and drives it with TCP clients, checking an outcome from up
// to three sides: what the caller receives, what the session saw and what the log says. Sessions
// run on the server's threads and hand their findings to the test through Seen or atomics, so the
// tests wait for a state instead of sleeping. Reading a caller's greeting before connecting the
// next fixes the order in which sessions are numbered. Stop returns after Serve has, so results
// checked after it are final.
ServeOptions TelnetOptions() {
  return LoopbackOptions({"telnet://127.0.0.1:0"});
}
// It answers both the size and the type question, so a login need not wait out telnet_answer_wait,
// which LoopbackOptions sets to 30 seconds.
const TelnetClient::Answers kXterm{{{80, 25}}, "xterm"};

TEST(ServeLimits, ACallerPastMostSessionsIsToldTheServerIsFull) {
  ServeOptions options = TelnetOptions();
  options.max_sessions = 1;
  Seen seen;
  // seen comes before the server so that it is destroyed after it: the sessions hold it by
  // reference until the server's destructor has stopped them.
  RunningServer server(options, Recorder(seen));
  auto first = std::make_unique<TelnetClient>(server.Port(), kXterm);
  // The greeting shows that the one place is taken; connecting the second client sooner would
  // leave open which of them is refused.
  ASSERT_TRUE(first->ReadUntil("ready"));
  TelnetClient second(server.Port(), kXterm);
  EXPECT_TRUE(second.ReadToEnd());
  EXPECT_NE(second.data().find("kestrel: the server is full (1 sessions); try again later\r\n"),
            std::string::npos)
      << second.data();
  EXPECT_EQ(second.data().find("ready"), std::string::npos);
  EXPECT_FALSE(server
                   .WaitForLog("refused", {{"reason",
                                            "the server is full (1 sessions); try "
                                            "again later"}})
                   .empty());
  first.reset();  // the first caller leaves: its session ends and a place is free
  ASSERT_TRUE(seen.WaitFor([](const auto& s) { return s[0].ended; }));
  // ended is set inside the session function, before the server has given the place back, so the
  // count needs a wait of its own.
  ASSERT_TRUE(Eventually([&] { return server.server().Sessions() == 0; }));
  TelnetClient third(server.Port(), kXterm);
  EXPECT_TRUE(third.ReadUntil("ready"));
  // The third caller is still connected, so the one end line is the first caller's.
  EXPECT_EQ(Field(server.WaitForLog("end"), "reason"), "the caller left");
}

TEST(ServeLimits, OneAddressHasItsOwnLimitsOthersGoOn) {
  ServeOptions options = TelnetOptions();
  options.max_per_address = 1;
  options.max_new_per_second = 0.2;  // two new connections in ten seconds
  Seen seen;
  RunningServer server(options, Recorder(seen));
  TelnetClient first(server.Port(), kXterm);
  ASSERT_TRUE(first.ReadUntil("ready"));
  TelnetClient second(server.Port(), kXterm);
  EXPECT_TRUE(second.ReadToEnd());
  EXPECT_NE(second.data().find("kestrel: too many connections from your address\r\n"),
            std::string::npos)
      << second.data();
  // The second was refused but still counted as a new connection, so this third one is over the
  // two allowed in ten seconds; that reason is given although the first is also still open.
  TelnetClient third(server.Port(), kXterm);
  EXPECT_TRUE(third.ReadToEnd());
  EXPECT_NE(third.data().find("kestrel: too many new connections from your address"),
            std::string::npos)
      << third.data();
  TelnetClient elsewhere(server.Port(), kXterm, "127.0.0.2");
  EXPECT_TRUE(elsewhere.ReadUntil("ready"));
  // Refused callers do not reach the session function, so the second session recorded is the one
  // from 127.0.0.2.
  EXPECT_EQ(seen.At(1).caller.address, "127.0.0.2");
}

TEST(ServeLimits, ASessionWithoutInputOrPastItsTimeEndsWithALineThatSaysWhy) {
  struct Case {
    std::chrono::milliseconds idle, session;
    const char* line;
  };
  // Each case sets one limit and leaves the other at 0, which means none. The unit follows the
  // value: 300ms is told in milliseconds, 1s as 1 second.
  const Case cases[] = {
      {300ms, 0ms, "kestrel: the session ended after 300 milliseconds without input"},
      {0ms, 1s, "kestrel: the session reached its limit of 1 second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ServeOptions options = TelnetOptions();
    options.idle_limit = c.idle;
    options.session_limit = c.session;
    Seen seen;
    RunningServer server(options, Recorder(seen));
    TelnetClient client(server.Port(), kXterm);
    ASSERT_TRUE(client.ReadUntil("ready"));
    EXPECT_TRUE(client.ReadToEnd());
    EXPECT_NE(client.data().find(std::string("\r\n") + c.line + "\r\n"), std::string::npos)
        << client.data();
    const std::string end = server.WaitForLog("end");
    EXPECT_EQ("kestrel: " + Field(end, "reason").value_or(""), c.line) << end;
    // At waits for a session to exist and not for its end, so this holds because the end line is
    // logged after the session function has returned.
    EXPECT_TRUE(seen.At(0).ended);
  }
}

TEST(ServeProxyHeader, TheLogNamesTheCallerTheHeaderNames) {
  ServeOptions options = TelnetOptions();
  options.proxy_protocol = true;
  Seen seen;
  RunningServer server(options, Recorder(seen));
  // The explicit lengths keep the NUL bytes. The length field \x00\x24 is 36, which is two
  // addresses of 16 bytes and two ports of 2, and the port \x30\x39 is the 12345 expected below.
  const std::string v2_ipv6 = std::string("\r\n\r\n\0\r\nQUIT\n\x21\x21\x00\x24", 16) +
                              std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16) +
                              std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x02", 16) +
                              std::string("\x30\x39\x00\x17", 4);
  const std::string v2_local = std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16);
  const std::pair<std::string, std::pair<const char*, const char*>> cases[] = {
      {"PROXY TCP4 203.0.113.7 192.0.2.1 40000 23\r\n", {"203.0.113.7", "40000"}},
      {v2_ipv6, {"2001:db8::1", "12345"}},
      {v2_local, {"127.0.0.1", ""}},  // a health check's own connection
  };
  for (const auto& [header, caller] : cases) {
    SCOPED_TRACE(caller.first);
    TelnetClient client(server.Port(), kXterm);
    // The client answers telnet options while it reads, and it has read nothing yet, so the header
    // goes out as the first bytes.
    client.Send(header);
    ASSERT_TRUE(client.ReadUntil("ready"));
    const std::string start = server.WaitForLog("start", {{"address", caller.first}});
    ASSERT_FALSE(start.empty());
    // An empty port stands for the client's own, which the system picked and the test does not
    // know.
    if (*caller.second != '\0') {
      EXPECT_EQ(Field(start, "port"), caller.second);
    }
  }
  TelnetClient plain(server.Port(), kXterm);
  plain.Send("\xff\xfb\x1f");  // a client's own first bytes, no header before them
  EXPECT_TRUE(plain.ReadToEnd());
  EXPECT_EQ(plain.data().find("ready"), std::string::npos);
  const std::string error = server.WaitForLog("error");
  EXPECT_EQ(Field(error, "reason").value_or("").rfind("bad input: PROXY header", 0), 0u) << error;
}

TEST(ServeListen, IPv6AndEveryAddressAreListenedOn) {
  ServeOptions options = LoopbackOptions({"telnet://[::1]:0", "telnet://:0"});
  options.telnet_answer_wait = 50ms;  // the raw connections below answer nothing
  Seen seen;
  RunningServer server(options, Recorder(seen));
  const auto endpoints = server.server().Endpoints();
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].address, "::1");
  EXPECT_NE(endpoints[0].port, 0);
  EXPECT_NE(endpoints[1].port, endpoints[0].port);
  EXPECT_FALSE(server.WaitForLog("listen", {{"url", ListenUrlText(endpoints[0])}}).empty());
  // Client speaks IPv4 alone, so this connection is made by hand. It stays silent and gets its
  // session once the 50ms wait for answers is over.
  const int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(endpoints[0].port);
  to.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::connect(v6, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_EQ(seen.At(0).caller.address, "::1");
  ::close(v6);
  // Every address: an IPv4 caller is named as IPv4, not as IPv6's mapping of it.
  TelnetClient v4(endpoints[1].port, TelnetClient::Silent());
  EXPECT_EQ(seen.At(1).caller.address, "127.0.0.1");
}

TEST(ServeBadInput, EachKindEndsItsConnectionAloneWithALogLine) {
  ServeOptions options = LoopbackOptions({"ssh://127.0.0.1:0", "telnet://127.0.0.1:0"});
  options.login_grace = 500ms;
  Seen seen;
  RunningServer server(options, Recorder(seen, "ready\r\n", [](const std::string& got) {
                         return "echo " + got + "\r\n";
                       }));
  const int ssh_port = server.Port(0), telnet_port = server.Port(1);
  // The witness has an address of its own, so that limits met by the crowd's addresses do not
  // touch it.
  TelnetClient witness(telnet_port, kXterm, "127.0.0.9");
  ASSERT_TRUE(witness.ReadUntil("ready"));

  {  // Garbage before the banner.
    Client garbage(ssh_port);
    garbage.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n" + std::string(100000, '\xff'));
    EXPECT_TRUE(garbage.ReadToEnd());
    const std::string error = server.WaitForLog("error");
    EXPECT_NE(Field(error, "reason").value_or("").find("bad input"), std::string::npos) << error;
  }
  {  // One byte, and no more: the login's time runs out.
    Client slow(ssh_port);
    slow.Send("S");
    EXPECT_TRUE(slow.ReadToEnd());
    EXPECT_FALSE(
        server.WaitForLog("error", {{"reason", "no login within the time allowed"}}).empty());
  }
  {  // Thousands at once: those past the logins allowed are closed unread.
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 2000; ++i) {
      crowd.push_back(std::make_unique<Client>(i % 2 ? ssh_port : telnet_port,
                                               "127.0." + std::to_string(1 + i / 250) + ".1"));
    }
    witness.Send("still here");
    EXPECT_TRUE(witness.ReadUntil("echo still here"));
    EXPECT_FALSE(
        server.WaitForLog("refused", {{"reason", "too many callers logging in at once"}}).empty());
  }
  // The server goes on for everyone. (Those of the crowd that came to a session, as telnet
  // callers that say nothing do, have left again.)
  ASSERT_TRUE(Eventually([&] {
    // 2002 is the crowd of 2000, the garbage sender and the slow caller. Each is expected to leave
    // one of the three lines, depending on how far it came; the witness, still connected, has left
    // none.
    return server.CountLog("error") + server.CountLog("refused") + server.CountLog("end") >= 2002;
  }));
  ASSERT_TRUE(Eventually([&] { return server.server().Sessions() == 1; }));
  TelnetClient after(telnet_port, kXterm, "127.0.0.10");
  EXPECT_TRUE(after.ReadUntil("ready"));
  EXPECT_EQ(server.server().Sessions(), 2u);
}

TEST(ServeSessions, ASessionThatThrowsEndsAlone) {
  Seen seen;
  auto recorder = Recorder(seen);
  RunningServer server(TelnetOptions(), [&](TerminalStream& terminal, const CallerInfo& caller) {
    if (caller.type == "vt52") throw std::runtime_error("no \"vt52\" here");
    recorder(terminal, caller);
  });
  TelnetClient calm(server.Port(), kXterm);
  ASSERT_TRUE(calm.ReadUntil("ready"));
  TelnetClient thrower(server.Port(), {{{80, 25}}, "vt52"});
  EXPECT_TRUE(thrower.ReadToEnd());
  EXPECT_NE(thrower.data().find("kestrel: the session failed\r\n"), std::string::npos);
  const std::string end = server.WaitForLog("end", {{"term", "vt52"}});
  // The caller is told just that the session failed; the exception's text goes to the log, where
  // its quotes are escaped and Field reads them back.
  EXPECT_EQ(Field(end, "reason"), "the session failed: no \"vt52\" here") << end;
  calm.Send("x");
  EXPECT_TRUE(seen.WaitFor([](const auto& s) { return s[0].input == "x"; }));
}

TEST(ServeOutput, ACallerThatDoesNotReadKeepsTheOutputBounded) {
  ServeOptions options = TelnetOptions();
  options.output_bound = 64 * 1024;
  options.shutdown_grace = 200ms;
  std::atomic<std::size_t> written{0}, most_backlog{0};
  std::atomic<bool> returned{false};
  RunningServer server(options, [&](TerminalStream& terminal, const CallerInfo&) {
    const std::string chunk(16 * 1024, 'x');
    // 64 MiB, if the caller took them.
    for (int i = 0; i < 4096 && terminal.Write(chunk); ++i) {
      written += chunk.size();
      // One session writes this, so the separate load and store lose nothing; the atomics are for
      // the test's thread, which reads most_backlog meanwhile.
      most_backlog = std::max(most_backlog.load(), terminal.Backlog());
    }
    returned = true;
  });
  // A client whose system takes little for it, and that reads nothing once it has answered
  // the telnet options and seen the output start.
  TelnetClient client(server.Port(), kXterm);
  const int small = 16 * 1024;
  setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(client.ReadUntil("xxxx"));
  ASSERT_TRUE(Eventually([&] { return most_backlog.load() > options.output_bound; }));
  server.Stop();  // the session's writes fail past the grace
  EXPECT_TRUE(returned.load());
  // 4 MiB leaves room for the bound and the system's socket buffers, yet is far below the 64 MiB
  // the session would write to a reading caller.
  EXPECT_LT(written.load(), 4u * 1024 * 1024) << "written before the writes blocked";
}

TEST(ServeSessions, WakeFromAnotherThreadEndsTheWait) {
  std::atomic<TerminalStream*> stream{nullptr};
  std::atomic<bool> woken{false};
  RunningServer server(TelnetOptions(), [&](TerminalStream& terminal, const CallerInfo&) {
    terminal.Write("ready\r\n");
    stream = &terminal;
    for (;;) {
      const auto events = terminal.Wait(std::nullopt);
      if (events.woken) {
        woken = true;
        terminal.Write("woken\r\n");
      }
      if (events.closed) break;
    }
    stream = nullptr;
  });
  TelnetClient client(server.Port(), kXterm);
  ASSERT_TRUE(client.ReadUntil("ready"));
  // The session writes ready before it sets the pointer, so the greeting alone does not show that
  // there is a stream to wake.
  ASSERT_TRUE(Eventually([&] { return stream.load() != nullptr; }));
  std::thread([&] { stream.load()->Wake(); }).join();
  EXPECT_TRUE(client.ReadUntil("woken"));
  EXPECT_TRUE(woken.load());
}

TEST(ServeStop, SessionsAreToldAndHandedBackThenServeReturns) {
  ServeOptions options = TelnetOptions();
  options.shutdown_grace = 2s;  // time enough for the stubborn session to write after the end
  Seen seen;
  std::atomic<int> stubborn_writes_after_end{0};
  auto recorder = Recorder(seen);
  RunningServer server(options, [&](TerminalStream& terminal, const CallerInfo& caller) {
    if (caller.type != "stubborn") return recorder(terminal, caller);
    // Goes on past the end until its writes fail.
    terminal.Write("ready\r\n");
    for (;;) {
      // The 20 ms deadline brings the loop round even without an event; once closed is reported it
      // writes on each round, counting the writes that succeed within the grace until one fails.
      const auto events = terminal.Wait(TerminalStream::Clock::now() + 20ms);
      if (events.closed && !terminal.Write("~")) return;
      if (events.closed) ++stubborn_writes_after_end;
    }
  });
  std::vector<std::unique_ptr<TelnetClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TelnetClient>(server.Port(), kXterm));
    ASSERT_TRUE(clients.back()->ReadUntil("ready"));
  }
  TelnetClient stubborn(server.Port(), {{{80, 25}}, "stubborn"});
  ASSERT_TRUE(stubborn.ReadUntil("ready"));
  ASSERT_TRUE(Eventually([&] { return server.server().Sessions() == 4; }));
  server.Stop();  // returns once Serve has
  EXPECT_TRUE(server.Stopped());
  for (auto& client : clients) {
    EXPECT_TRUE(client->ReadToEnd());
    EXPECT_NE(client->data().find("\r\nkestrel: the server is shutting down\r\n"),
              std::string::npos)
        << client->data();
  }
  // The stubborn session does not go through the recorder, so three sessions are recorded while
  // the log below counts four.
  EXPECT_TRUE(seen.WaitFor(
      [](const auto& s) { return s.size() == 3 && s[0].ended && s[1].ended && s[2].ended; }));
  EXPECT_GT(stubborn_writes_after_end.load(), 0);  // the hand-back's bytes still went
  EXPECT_EQ(server.server().Sessions(), 0u);
  EXPECT_EQ(server.CountLog("end"), 4u);
  EXPECT_FALSE(server.WaitForLog("end", {{"reason", "the server is shutting down"}}).empty());
  EXPECT_FALSE(server.WaitForLog("stopped", {{"connections", "4"}}).empty());
}

}  // namespace
