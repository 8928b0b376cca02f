// What in the server is pure: listen addresses, the log's JSON strings, the limits of an
// address, the authorized keys' lines, terminal types.
#include <gtest/gtest.h>

#include <string>

#include "address_limits.h"
#include "authorized_keys.h"
#include "connection.h"
#include "json_log.h"
#include "kestrel/serve/serve.h"

namespace {

using namespace std::chrono_literals;
using kestrel::ListenUrl;
using kestrel::ParseListenUrl;
using kestrel::Protocol;

// Checks the server's pure helpers, mostly by tables of inputs beside the results expected, with
// no socket, thread or sleep. Inputs that must be refused are listed with a fragment or the start
// of their reason, so the rest of a message may change freely. The tests share no state. The order
// of steps matters most in the address limits, where one object is carried through a timeline of
// made-up times.
TEST(ListenUrl, AddressesParseAndReadBack) {
  struct Case {
    const char* url;
    Protocol protocol;
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"ssh://127.0.0.1:2222", Protocol::kSsh, "127.0.0.1", 2222},
      {"telnet://0.0.0.0:23", Protocol::kTelnet, "0.0.0.0", 23},
      {"ssh://[::1]:22", Protocol::kSsh, "::1", 22},
      {"ssh://[2001:db8::7]:65535", Protocol::kSsh, "2001:db8::7", 65535},
      {"telnet://:0", Protocol::kTelnet, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const ListenUrl url = ParseListenUrl(c.url);
    EXPECT_EQ(url.protocol, c.protocol);
    EXPECT_EQ(url.address, c.address);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(kestrel::ListenUrlText(url), c.url);
  }
}

TEST(ListenUrl, WhatIsNotOneIsRefusedWithItsReason) {
  // The address ::1:22 is refused because without brackets its port cannot be told from the rest.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:80", "neither ssh:// nor telnet://"},
      {"ssh://127.0.0.1", "no :PORT"},
      {"ssh://127.0.0.1:", "not 0 to 65535"},
      {"ssh://127.0.0.1:65536", "not 0 to 65535"},
      {"ssh://127.0.0.1:22x", "not 0 to 65535"},
      {"ssh://127.0.0.1:-1", "not 0 to 65535"},
      {"ssh://::1:22", "IPv6 goes in brackets"},
      {"ssh://[::1:22", "has no ]"},
      {"ssh://[::1]22", "no :PORT after"},
      {"ssh://[127.0.0.1]:22", "not a numeric IPv6"},
      {"ssh://localhost:22", "not a numeric IPv4"},
      {"telnet://1.2.3:23", "not a numeric IPv4"},
  };
  for (const auto& [url, reason] : cases) {
    SCOPED_TRACE(url);
    try {
      ParseListenUrl(url);
      // Reached when nothing was thrown; without it, a URL wrongly accepted would pass in silence.
      ADD_FAILURE() << "parsed";
    } catch (const kestrel::ListenUrlError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(url), std::string::npos) << e.what();
    }
  }
}

TEST(ServeLog, StringsAreEscapedAsJson) {
  using kestrel::kestrel_internal::JsonString;
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a \"quote\" and \\", "\"a \\\"quote\\\" and \\\\\""},
      {"tab\tnew\nline\r", "\"tab\\tnew\\nline\\r\""},
      {std::string("nul\0bell\a esc\x1b del\x7f", 19),
       "\"nul\\u0000bell\\u0007 esc\\u001b del\\u007f\""},
      {"Zo\xc3\xab \xe2\x94\x80", "\"Zo\xc3\xab \xe2\x94\x80\""},  // UTF-8 as it is
      {"bad \xff\xc3 end", "\"bad \\ufffd\\ufffd end\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},  // a line separator JavaScript would break at
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
  const std::string line =
      kestrel::kestrel_internal::JsonLine("end").Add("user", "x\"y").Add("bytes", 12).Text();
  // The search leaves out the time, which changes from run to run, and takes in the closing brace
  // and newline, so 12 must be an unquoted number and the last field.
  EXPECT_NE(line.find(",\"event\":\"end\",\"user\":\"x\\\"y\",\"bytes\":12}\n"), std::string::npos)
      << line;
  EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
}

TEST(AddressLimits, OpenConnectionsAndNewOnesAreCountedByAddress) {
  using kestrel::kestrel_internal::AddressLimits;
  using Verdict = AddressLimits::Verdict;
  const auto t0 = AddressLimits::Clock::time_point{} + 1h;
  AddressLimits limits(2, 0.5, 10s);  // 2 at once, 5 new ones in 10 s
  EXPECT_EQ(limits.Admit("a", t0), Verdict::kAdmitted);
  EXPECT_EQ(limits.Admit("a", t0), Verdict::kAdmitted);
  // Refused because two are open, yet it counts as an attempt: three at t0, then one each at 1 s
  // and 2 s, make the five that the window allows.
  EXPECT_EQ(limits.Admit("a", t0), Verdict::kTooMany);
  EXPECT_EQ(limits.Admit("b", t0), Verdict::kAdmitted);  // another address has its own
  limits.Release("a");
  EXPECT_EQ(limits.Admit("a", t0 + 1s), Verdict::kAdmitted);
  limits.Release("a");
  EXPECT_EQ(limits.Admit("a", t0 + 2s), Verdict::kAdmitted);  // the fifth in the window
  limits.Release("a");
  EXPECT_EQ(limits.Admit("a", t0 + 3s), Verdict::kTooFast);
  EXPECT_EQ(limits.Admit("a", t0 + 9s), Verdict::kTooFast);  // knocking does not help
  // The window moves on: the first attempts (at t0) are out of it.
  EXPECT_EQ(limits.Admit("a", t0 + 10s), Verdict::kAdmitted);
  // What is gone is forgotten.
  limits.Release("a");
  // Two of a's connections are open at this point, one left from t0 and one from 10 s, so it takes
  // two releases to reach zero.
  limits.Release("a");
  limits.Release("b");
  limits.Admit("c", t0 + 60s);
  // With nothing open and no attempt in the last 10 s, a and b have been dropped, and c alone is
  // held.
  EXPECT_EQ(limits.Addresses(), 1u);
}

TEST(AuthorizedKeys, LinesAreReadWithTheirOptions) {
  using kestrel::kestrel_internal::ParseAuthorizedKeys;
  const std::string text =
      "# a comment\n"
      "\n"
      "ssh-ed25519 AAAAone alice@home\n"
      "  ssh-rsa AAAAtwo\r\n"
      "no-agent-forwarding,no-port-forwarding ecdsa-sha2-nistp256 AAAAthree c\n"
      "restrict,pty ssh-ed25519 AAAAfour\n"
      "environment=\"A=b c\",no-X11-forwarding ssh-ed25519 AAAAfive\n"
      "command=\"/bin/backup\" ssh-ed25519 AAAAsix\n"
      "from=\"10.0.0.*\" ssh-ed25519 AAAAseven\n"
      "no-pty ssh-ed25519 AAAAeight\n"
      "restrict ssh-ed25519 AAAAnine\n"
      "frobnicate ssh-ed25519 AAAAten\n"
      "environment=\"A=b ssh-ed25519 AAAAeleven\n"
      "ssh-ed25519-cert-v01@openssh.com AAAAtwelve\n"
      "ssh-ed25519\n"
      "cert-authority ssh-ed25519 AAAAthirteen\n";
  const auto parsed = ParseAuthorizedKeys(text);
  std::vector<std::string> blobs;
  for (const auto& key : parsed.keys) blobs.push_back(key.type + " " + key.blob);
  EXPECT_EQ(blobs, (std::vector<std::string>{"ssh-ed25519 AAAAone", "ssh-rsa AAAAtwo",
                                             "ecdsa-sha2-nistp256 AAAAthree",
                                             "ssh-ed25519 AAAAfour", "ssh-ed25519 AAAAfive"}));
  // 16 lines less 5 keys, a comment and a blank leave 9. The loop below indexes the nine reasons
  // by this size, hence an ASSERT.
  ASSERT_EQ(parsed.skipped.size(), 9u);
  const char* reasons[] = {"line 8: the key is only for a command",
                           "line 9: option from cannot",
                           "line 10: the key may not have a terminal (no-pty)",
                           "line 11: the key may not have a terminal (restrict",
                           "line 12: unknown option 'frobnicate'",
                           "line 13: an option's quote is not closed",
                           "line 14: certificates",
                           "line 15: no key after its type",
                           "line 16: option cert-authority cannot"};
  for (std::size_t i = 0; i < parsed.skipped.size(); ++i) {
    EXPECT_EQ(parsed.skipped[i].rfind(reasons[i], 0), 0u) << parsed.skipped[i];
  }
}

TEST(TerminalTypes, TypesAreKeptPrintableAndBbsOnesKnown) {
  using kestrel::kestrel_internal::CleanType;
  EXPECT_EQ(CleanType("xterm-256color", false), "xterm-256color");
  EXPECT_EQ(CleanType("XTERM-256COLOR", true), "xterm-256color");
  // One bad character, be it a space, an escape or a byte outside ASCII, empties the whole result;
  // nothing is cut out or replaced.
  EXPECT_EQ(CleanType("vt100 x", false), "");
  EXPECT_EQ(CleanType("a\x1b[2J", false), "");
  EXPECT_EQ(CleanType("\xc3\xa9", false), "");
  EXPECT_EQ(CleanType(std::string(64, 'a'), false), std::string(64, 'a'));
  EXPECT_EQ(CleanType(std::string(65, 'a'), false), "");
  for (const char* type : {"ansi", "ANSI", "ansi-bbs", "SyncTERM", "pcansi", "PCANSI"}) {
    EXPECT_TRUE(kestrel::IsBbsTerminal(type)) << type;
  }
  // Apart from case the whole name must match, so ansi2 and pcans fail though each is near a known
  // one.
  for (const char* type : {"", "xterm", "ansi-color", "ansi2", "linux", "syncterm2", "pcans"}) {
    EXPECT_FALSE(kestrel::IsBbsTerminal(type)) << type;
  }
}

}  // namespace
