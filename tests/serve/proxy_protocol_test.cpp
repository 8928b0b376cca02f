// The PROXY header parser: whole headers of both versions, cut anywhere, and the ones it must
// refuse, as a table of byte strings.
#include "kestrel/serve/proxy_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kestrel::ParseProxyHeader;
using kestrel::ProxyHeader;
using kestrel::ProxyParse;
using Status = ProxyParse::Status;
using Command = ProxyHeader::Command;

// Built byte by byte from ints, so a zero byte is kept rather than ending the string, and values
// above 0x7F can be written without a cast at each use.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (const int b : bytes) s += static_cast<char>(b);
  return s;
}

const std::string kSignature =
    Bytes({0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A});

// A version 2 header: version and command byte, family byte, then the address block.
std::string V2(int version_command, int family, const std::string& block) {
  // The block's length goes in two bytes, high byte first: the 12 bytes of kV4Block give 0x00
  // 0x0C, and 216 bytes give 0x00 0xD8. The length always matches the block, so cases that
  // announce more than they carry build their header by hand.
  return kSignature +
         Bytes({version_command, family, static_cast<int>(block.size() >> 8),
                static_cast<int>(block.size() & 0xFF)}) +
         block;
}

// Both addresses come first, then both ports, high byte first: 0x9C 0x40 is 156 * 256 + 64 =
// 40000, the source port the cases expect.
const std::string kV4Block = Bytes({203, 0, 113, 7, 192, 0, 2, 1, 0x9C, 0x40, 0x00, 0x16});
const std::string kV6Block =
    Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    1,    0x20, 0x01,
           0x0d, 0xb8, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x00, 0x50, 0x01, 0xBB});

// One header that must parse, with what the parser must make of it. When source is "", the
// destination and both ports are not looked at.
struct Whole {
  const char* what;
  std::string bytes;
  Command command;
  const char* source;  // "" for none
  int source_port;
  const char* destination;
  int destination_port;
};

TEST(ProxyHeader, WholeHeadersSayWhoseConnectionItIs) {
  // The longest filler case is 14 bytes of "PROXY UNKNOWN ", 91 of x and CR LF: 107 in all, the
  // most a version 1 header may take. Addresses are expected in their shortest form, so
  // 2001:0db8:0:0::2 comes out as 2001:db8::2. LOCAL, UNSPEC, UDP and UNIX headers are valid but
  // name no caller, even when they carry an address block.
  const Whole cases[] = {
      {"v1 TCP4", "PROXY TCP4 203.0.113.7 192.0.2.1 40000 22\r\n", Command::kProxy, "203.0.113.7",
       40000, "192.0.2.1", 22},
      {"v1 TCP6", "PROXY TCP6 2001:db8::1 2001:0db8:0:0::2 65535 0\r\n", Command::kProxy,
       "2001:db8::1", 65535, "2001:db8::2", 0},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", Command::kUnknown, "", 0, "", 0},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", Command::kUnknown, "",
       0, "", 0},
      {"v1 at its longest",
       "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:"
       "ffff 65535 65535\r\n",
       Command::kProxy, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535,
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535},
      {"v1 UNKNOWN at 107 bytes", "PROXY UNKNOWN " + std::string(91, 'x') + "\r\n",
       Command::kUnknown, "", 0, "", 0},
      {"v2 PROXY TCP over IPv4", V2(0x21, 0x11, kV4Block), Command::kProxy, "203.0.113.7", 40000,
       "192.0.2.1", 22},
      {"v2 PROXY TCP over IPv6", V2(0x21, 0x21, kV6Block), Command::kProxy, "2001:db8::1", 80,
       "2001:db8::2", 443},
      {"v2 with extensions after the addresses",
       V2(0x21, 0x11, kV4Block + Bytes({0x04, 0x00, 0x02, 'a', 'b'})), Command::kProxy,
       "203.0.113.7", 40000, "192.0.2.1", 22},
      {"v2 LOCAL (a health check)", V2(0x20, 0x00, ""), Command::kLocal, "", 0, "", 0},
      {"v2 LOCAL with addresses", V2(0x20, 0x11, kV4Block), Command::kLocal, "", 0, "", 0},
      {"v2 UNSPEC", V2(0x21, 0x00, ""), Command::kUnknown, "", 0, "", 0},
      {"v2 UDP", V2(0x21, 0x12, kV4Block), Command::kUnknown, "", 0, "", 0},
      {"v2 UNIX", V2(0x21, 0x31, std::string(216, 'x')), Command::kUnknown, "", 0, "", 0},
  };
  for (const Whole& c : cases) {
    SCOPED_TRACE(c.what);
    // Stands for the connection's own first bytes, right behind the header; the length check below
    // shows that the parser leaves them out of its count.
    const std::string after = "SSH-2.0-client\r\n";
    const ProxyParse whole = ParseProxyHeader(c.bytes + after);
    // A fatal check, since the header's fields mean something only once the parse is done; a
    // failure here ends the test, with the remaining cases unrun.
    ASSERT_EQ(whole.status, Status::kDone) << whole.error;
    EXPECT_EQ(whole.length, c.bytes.size());
    EXPECT_EQ(whole.header.command, c.command);
    if (*c.source == '\0') {
      EXPECT_FALSE(whole.header.source);
    } else {
      // Asserted because the next lines dereference it.
      ASSERT_TRUE(whole.header.source);
      EXPECT_EQ(whole.header.source->address, c.source);
      EXPECT_EQ(whole.header.source->port, c.source_port);
      ASSERT_TRUE(whole.header.destination);
      EXPECT_EQ(whole.header.destination->address, c.destination);
      EXPECT_EQ(whole.header.destination->port, c.destination_port);
    }
    // Cut anywhere, every start asks for more, and never for a byte past the header.
    for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
      // Starts at cut 0, so empty input must ask for more too, and ends one byte short of the
      // whole header.
      const ProxyParse part = ParseProxyHeader(c.bytes.substr(0, cut));
      ASSERT_EQ(part.status, Status::kNeedMore) << "cut at " << cut << ": " << part.error;
      // Asking for zero bytes would leave a reader that waits for wanted bytes stuck.
      EXPECT_GE(part.wanted, 1u);
      // A reader that takes just wanted bytes each time must not swallow what follows the header.
      // With the 15 bytes of "PROXY UNKNOWN\r\n" cut at 14, wanted has to be exactly 1.
      EXPECT_LE(part.wanted, c.bytes.size() - cut) << "cut at " << cut;
    }
  }
}

TEST(ProxyHeader, WhatBreaksTheRulesIsRefused) {
  // The filler cases sit on either side of the 107-byte limit: 14 + 93 is 107 with no line end,
  // and 14 + 92 + 2 is 108. The NUL case gives its length, 17, because the string would otherwise
  // stop at the NUL. The headers announcing 2049 (0x08 0x01) and 65535 bytes carry no block at
  // all, so they must be refused on the announced length alone, not answered with a request for
  // more.
  const std::pair<const char*, std::string> cases[] = {
      {"the connection's own bytes", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"telnet", Bytes({0xFF, 0xFB, 0x18})},
      {"lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"another protocol", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"two spaces", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n"},
      {"a field short", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n"},
      {"a field more", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n"},
      {"no addresses", "PROXY TCP4\r\n"},
      {"IPv6 under TCP4", "PROXY TCP4 ::1 ::1 1 2\r\n"},
      {"IPv4 under TCP6", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"a name, not an address", "PROXY TCP4 localhost 5.6.7.8 1 2\r\n"},
      {"an address with a leading zero", "PROXY TCP4 01.2.3.4 5.6.7.8 1 2\r\n"},
      {"a port too large", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n"},
      {"a port with a leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n"},
      {"a port with a sign", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 2\r\n"},
      {"LF without CR", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n"},
      {"a CR inside", "PROXY TCP4 1.2.3.4\r 5.6.7.8 1 2\r\n"},
      {"a NUL inside", std::string("PROXY UNKNOWN \0\r\n", 17)},
      {"no CR LF in 107 bytes", "PROXY UNKNOWN " + std::string(93, 'x')},
      {"CR LF past 107 bytes", "PROXY UNKNOWN " + std::string(92, 'x') + "\r\n"},
      {"v2 version 1", V2(0x11, 0x11, kV4Block)},
      {"v2 command 2", V2(0x22, 0x11, kV4Block)},
      {"v2 family 4", V2(0x21, 0x41, kV4Block)},
      {"v2 transport 3", V2(0x21, 0x13, kV4Block)},
      {"v2 addresses cut short", V2(0x21, 0x11, kV4Block.substr(0, 11))},
      {"v2 IPv6 in an IPv4 block", V2(0x21, 0x21, kV4Block)},
      {"v2 announcing 2049 bytes", kSignature + Bytes({0x21, 0x11, 0x08, 0x01})},
      {"v2 announcing 65535 bytes", kSignature + Bytes({0x21, 0x11, 0xFF, 0xFF})},
      {"v2's signature broken",
       Bytes({0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0B})},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const ProxyParse parse = ParseProxyHeader(bytes);
    // Not fatal, unlike the status check for whole headers, so one wrong case does not hide the
    // others.
    EXPECT_EQ(parse.status, Status::kInvalid);
    EXPECT_FALSE(parse.error.empty());
  }
}

TEST(ProxyHeader, ABadStartIsRefusedBeforeTheRestComes) {
  // A caller that sends something else is told so at its first bytes, not at 107.
  EXPECT_EQ(ParseProxyHeader("GET").status, Status::kInvalid);
  // Wrong at the fifth byte only: "PROX" alone must still ask for more, as the cuts above check.
  EXPECT_EQ(ParseProxyHeader("PROXZ").status, Status::kInvalid);
  // The first three bytes match kSignature and the fourth does not, so the refusal may not wait
  // for all twelve.
  EXPECT_EQ(ParseProxyHeader(Bytes({0x0D, 0x0A, 0x0D, 0x0B})).status, Status::kInvalid);
  // The 12 counts the 11 characters up to the second space and the control byte, which is refused
  // before any line end has come.
  EXPECT_EQ(ParseProxyHeader(std::string("PROXY TCP4 \x01", 12)).status, Status::kInvalid);
}

}  // namespace
