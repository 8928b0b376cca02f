// Telnet callers, by a client of the test's own over the loopback: the options, the size and
// type they tell (or do not), BBS terminals, IAC both ways, Enter, resizes, and bad input.
#include <gtest/gtest.h>

#include "serve_support.h"

namespace {

using namespace kestrel;
using namespace kestrel::test;

struct TelnetCase {
  const char* what;
  TelnetClient::Answers answers;
  const char* type;
  int columns, rows;
  bool cp437;
};

TEST(TelnetSessions, TheSizeAndTypeAreWhatTheClientTold) {
  const TelnetCase cases[] = {
      {"xterm", {{{100, 40}}, "XTERM-256COLOR"}, "xterm-256color", 100, 40, false},
      {"a BBS client", {{{80, 25}}, "SyncTERM"}, "syncterm", 80, 25, true},
      {"ansi-bbs", {{{132, 50}}, "ANSI-BBS"}, "ansi-bbs", 132, 50, true},
      {"no NAWS", {std::nullopt, "vt100"}, "vt100", 80, 25, false},
      {"no TTYPE", {{{90, 30}}, std::nullopt}, "ansi", 90, 30, true},
      {"0x0: the client does not know", {{{0, 0}}, "xterm"}, "xterm", 80, 25, false},
      {"65535x65535", {{{65535, 65535}}, "xterm"}, "xterm", 1000, 1000, false},
      {"a type with a control byte", {{{80, 24}}, "xterm\x1b[2J"}, "ansi", 80, 24, true},
      {"a type too long", {{{80, 24}}, std::string(65, 'x')}, "ansi", 80, 24, true},
  };
  Seen seen;
  // A client that answered is never waited out: its refusals end the wait as its answers do.
  ServeOptions options = LoopbackOptions({"telnet://127.0.0.1:0"});
  options.telnet_answer_wait = options.login_grace = 10 * kPatience;
  RunningServer server(options, Recorder(seen));
  std::size_t i = 0;
  for (const TelnetCase& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetClient client(server.Port(), c.answers);
    ASSERT_TRUE(client.ReadUntil("ready\r\n"));
    const Seen::Session session = seen.At(i++);
    EXPECT_EQ(session.caller.type, c.type);
    EXPECT_EQ(session.caller.columns, c.columns);
    EXPECT_EQ(session.caller.rows, c.rows);
    EXPECT_EQ(session.caller.protocol, Protocol::kTelnet);
    EXPECT_EQ(session.caller.address, "127.0.0.1");
    EXPECT_EQ(session.cp437, c.cp437);
  }
}

TEST(TelnetSessions, TheServerOffersEchoSgaBinaryAndAsksForSizeAndType) {
  Seen seen;
  RunningServer server(LoopbackOptions({"telnet://127.0.0.1:0"}), Recorder(seen));
  TelnetClient client(server.Port(), {{{80, 25}}, "xterm"});
  ASSERT_TRUE(client.ReadUntil("ready"));
  const std::vector<std::pair<std::string, int>> expected = {{"WILL", 1}, {"WILL", 3}, {"WILL", 0},
                                                             {"DO", 0},   {"DO", 31},  {"DO", 24}};
  ASSERT_GE(client.commands.size(), expected.size());
  EXPECT_EQ(std::vector(client.commands.begin(), client.commands.begin() + 6), expected);
}

TEST(TelnetSessions, AClientThatDoesNotAnswerGetsTheDefaults) {
  Seen seen;
  ServeOptions options = LoopbackOptions({"telnet://127.0.0.1:0"});
  options.telnet_answer_wait = 100ms;
  RunningServer server(options, Recorder(seen));
  TelnetClient client(server.Port(), TelnetClient::Silent());
  ASSERT_TRUE(client.ReadUntil("ready"));
  const Seen::Session session = seen.At(0);
  EXPECT_EQ(session.caller.type, "ansi");
  EXPECT_EQ(session.caller.columns, 80);
  EXPECT_EQ(session.caller.rows, 25);
  EXPECT_TRUE(session.cp437);
}

TEST(TelnetSessions, IacIsEscapedBothWaysAndEnterIsOneCr) {
  Seen seen;
  RunningServer server(LoopbackOptions({"telnet://127.0.0.1:0"}),
                       Recorder(seen, "ready\xff\xfe\r\n", [](const std::string& got) {
                         return got.find('!') != std::string::npos ? "done\r\n" : "";
                       }));
  TelnetClient client(server.Port(), {{{80, 25}}, "xterm"});
  ASSERT_TRUE(client.ReadUntil("ready"));
  ASSERT_TRUE(client.ReadUntil("\r\n"));
  // The session's 0xFF went out doubled; the client's data has it once.
  EXPECT_NE(client.raw().find("ready\xff\xff\xfe\r\n"), std::string::npos);
  EXPECT_NE(client.data().find("ready\xff\xfe\r\n"), std::string::npos);
  // In: a doubled IAC is one 0xFF; CR NUL and CR LF are one CR; a lone CR stays.
  client.Send(
      std::string("\xff\xff"
                  "a\r\0b\r\nc\rd\r",
                  12));
  client.Send(std::string("\0e!", 3));  // the NUL after a CR cut off at the previous send
  ASSERT_TRUE(client.ReadUntil("done"));
  EXPECT_EQ(seen.At(0).input,
            "\xff"
            "a\rb\rc\rd\re!");
}

TEST(TelnetSessions, ANewWindowSizeIsAResize) {
  Seen seen;
  RunningServer server(LoopbackOptions({"telnet://127.0.0.1:0"}), Recorder(seen));
  TelnetClient client(server.Port(), {{{80, 25}}, "xterm"});
  ASSERT_TRUE(client.ReadUntil("ready"));
  client.Send(TelnetClient::Naws(255, 100));  // 255: its byte doubled
  ASSERT_TRUE(client.ReadUntil("size 255x100"));
  client.Send(TelnetClient::Naws(0, 0) + TelnetClient::Naws(70000 & 0xFFFF, 2));
  ASSERT_TRUE(client.ReadUntil("size 1000x2"));
  EXPECT_EQ(seen.At(0).sizes, (std::vector<std::pair<int, int>>{{255, 100}, {1000, 2}}));
}

TEST(TelnetSessions, ATypeOfAMegabyteEndsThatConnectionAlone) {
  Seen seen;
  RunningServer server(LoopbackOptions({"telnet://127.0.0.1:0"}), Recorder(seen));
  TelnetClient other(server.Port(), {{{80, 25}}, "xterm"});
  ASSERT_TRUE(other.ReadUntil("ready"));
  {
    TelnetClient bad(server.Port(), TelnetClient::Silent());
    bad.Send(std::string("\xff\xfb\x18\xff\xfa\x18\x00", 7) + std::string(1 << 20, 'x') +
             "\xff\xf0");
    EXPECT_TRUE(bad.ReadToEnd());
  }
  const std::string line = server.WaitForLog("error");
  EXPECT_NE(Field(line, "reason").value_or("").find("bad input"), std::string::npos) << line;
  EXPECT_EQ(seen.At(0).input, "");  // none of the type came to a session as keys
  other.Send("k");
  EXPECT_TRUE(seen.WaitFor([](const auto& s) { return s[0].input == "k"; }));
  EXPECT_EQ(server.server().Sessions(), 1u);
}

}  // namespace
