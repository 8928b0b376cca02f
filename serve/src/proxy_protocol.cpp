/*
 * Parses the PROXY protocol header that a load balancer may put before a connection's own bytes,
 * in its text form (version 1) and its binary form (version 2). ParseProxyHeader picks the form by
 * the first byte and answers done, invalid, or need more with a count of bytes to read. Nothing is
 * kept between calls: the caller appends what it reads and passes the whole buffer again from its
 * start. The wanted count does not reach past the header's end, so bytes of the protocol behind it
 * can stay unread in the socket.
 */
#include "kestrel/serve/proxy_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kestrel {
namespace {

using Status = ProxyParse::Status;
using Command = ProxyHeader::Command;

constexpr std::string_view kV1Prefix = "PROXY ";
// The shortest whole version 1 header, "PROXY UNKNOWN\r\n": so many bytes may always be read.
constexpr std::size_t kV1Shortest = 15;
constexpr std::array<unsigned char, 12> kV2Signature = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                        0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

ProxyParse Invalid(std::string error) {
  ProxyParse p;
  p.status = Status::kInvalid;
  p.error = std::move(error);
  return p;
}

ProxyParse NeedMore(std::size_t wanted) {
  ProxyParse p;
  p.status = Status::kNeedMore;
  // Never 0: a reader that asks recv for 0 bytes gets 0 back, which looks the same as the peer
  // having closed.
  p.wanted = wanted == 0 ? 1 : wanted;
  return p;
}

ProxyParse Done(std::size_t length, ProxyHeader header) {
  ProxyParse p;
  p.status = Status::kDone;
  p.length = length;
  p.header = std::move(header);
  return p;
}

// An address of family (AF_INET, AF_INET6) as text, or none when text is not one.
std::optional<std::string> NumericAddress(int family, std::string_view text) {
  // The length is bounded before the copy, which gives inet_pton the terminating NUL that a
  // string_view lacks.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  // Sized for the 16 bytes of IPv6, so the 4 of IPv4 fit as well.
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(family, copy.c_str(), bytes) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  // Written back from the bytes, so that different spellings of one IPv6 address come out as the
  // same text.
  if (inet_ntop(family, bytes, out, sizeof out) == nullptr) return std::nullopt;
  return std::string(out);
}

// A decimal port, 0 to 65535, without a leading zero (but "0" itself).
std::optional<std::uint16_t> DecimalPort(std::string_view text) {
  // Five digits at most keep value within 99999, so the sum cannot overflow: "70000" passes here
  // and fails the range check below, while "080" fails at once.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The version 1 line without its CR LF.
ProxyParse ParseV1Line(std::string_view line, std::size_t length) {
  // ParseV1 has matched the whole prefix by the time it finds an LF, so line is at least that long
  // and substr cannot throw.
  std::string_view rest = line.substr(kV1Prefix.size());
  const std::size_t space = rest.find(' ');
  const std::string_view protocol = rest.substr(0, space);
  ProxyHeader header;
  header.version = 1;
  if (protocol == "UNKNOWN") {
    // Whatever follows UNKNOWN is the balancer's and is not read.
    header.command = Command::kUnknown;
    return Done(length, header);
  }
  int family = 0;
  if (protocol == "TCP4") {
    family = AF_INET;
  } else if (protocol == "TCP6") {
    family = AF_INET6;
  } else {
    return Invalid("version 1 names neither TCP4, TCP6 nor UNKNOWN");
  }
  if (space == std::string_view::npos) return Invalid("version 1 has no addresses");
  rest.remove_prefix(space + 1);
  std::array<std::string_view, 4> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t end = rest.find(' ');
    // A space must end fields 0 to 2 and must not follow field 3: with three fields this fails at
    // i = 2, with five at i = 3. An empty field between two spaces is left to NumericAddress and
    // DecimalPort, which refuse it.
    if ((end == std::string_view::npos) != (i == fields.size() - 1)) {
      return Invalid("version 1 does not have exactly two addresses and two ports");
    }
    fields[i] = rest.substr(0, end);
    if (end != std::string_view::npos) rest.remove_prefix(end + 1);
  }
  const auto source = NumericAddress(family, fields[0]);
  const auto destination = NumericAddress(family, fields[1]);
  if (!source || !destination) return Invalid("version 1 has an address not of its family");
  const auto source_port = DecimalPort(fields[2]);
  const auto destination_port = DecimalPort(fields[3]);
  if (!source_port || !destination_port) return Invalid("version 1 has a port that is not one");
  header.command = Command::kProxy;
  header.source = ProxyEndpoint{*source, *source_port};
  header.destination = ProxyEndpoint{*destination, *destination_port};
  return Done(length, header);
}

ProxyParse ParseV1(std::string_view bytes) {
  // Compares as much as has arrived, so a wrong start is refused early: "PROX" passes and asks for
  // 11 more bytes, "PRX" is refused now.
  const std::size_t prefix = std::min(bytes.size(), kV1Prefix.size());
  if (bytes.substr(0, prefix) != kV1Prefix.substr(0, prefix)) {
    return Invalid("not a PROXY header");
  }
  const std::string_view head = bytes.substr(0, kProxyV1MaxLength);
  const std::size_t newline = head.find('\n');
  const std::size_t scanned = newline == std::string_view::npos ? head.size() : newline;
  // Printable text alone, and a CR only just before the LF.
  for (std::size_t i = 0; i < scanned; ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    // With no LF yet, scanned covers all that has arrived, so a CR as the last byte passes: its LF
    // may be the next byte to come.
    const bool last_cr = c == '\r' && (i + 1 == scanned);
    if ((c < 0x20 || c > 0x7E) && !last_cr) return Invalid("version 1 has a byte that is not text");
  }
  if (newline == std::string_view::npos) {
    if (head.size() >= kProxyV1MaxLength) {
      return Invalid("version 1 is longer than 107 bytes");
    }
    // Past the shortest length the end is unknown until the LF shows, so the rest is asked for one
    // byte at a time.
    return NeedMore(bytes.size() < kV1Shortest ? kV1Shortest - bytes.size() : 1);
  }
  if (newline == 0 || head[newline - 1] != '\r') return Invalid("version 1 ends in LF without CR");
  return ParseV1Line(head.substr(0, newline - 1), newline + 1);
}

std::uint16_t BigEndian16(std::string_view bytes, std::size_t at) {
  // The casts keep bytes of 0x80 and above from turning negative where char is signed; 0x01 0x02
  // gives 258.
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

ProxyParse ParseV2(std::string_view bytes) {
  const std::size_t signature = std::min(bytes.size(), kV2Signature.size());
  if (std::memcmp(bytes.data(), kV2Signature.data(), signature) != 0) {
    return Invalid("not a PROXY header");
  }
  if (bytes.size() < kProxyV2FixedLength) return NeedMore(kProxyV2FixedLength - bytes.size());
  const auto version_command = static_cast<unsigned char>(bytes[12]);
  const auto family_transport = static_cast<unsigned char>(bytes[13]);
  // One byte holds two fields: 0x21 is version 2 in the high half and command 1, PROXY, in the low
  // half.
  if ((version_command >> 4) != 2) return Invalid("version 2's signature with another version");
  const int command = version_command & 0x0F;
  if (command > 1) return Invalid("version 2 with a command neither LOCAL nor PROXY");
  const int family = family_transport >> 4;
  const int transport = family_transport & 0x0F;
  if (family > 3 || transport > 2) return Invalid("version 2 with an unknown family or transport");
  const std::size_t length = BigEndian16(bytes, 14);
  // The field can announce up to 65535 bytes; this bounds what a peer can make the reader wait for
  // and buffer.
  if (length > kProxyV2MaxAddressLength) {
    return Invalid("version 2 announces more than 2048 bytes of addresses");
  }
  const std::size_t total = kProxyV2FixedLength + length;
  // The whole announced block must be there even when it is not read below, since total tells the
  // reader where the header ends.
  if (bytes.size() < total) return NeedMore(total - bytes.size());

  ProxyHeader header;
  header.version = 2;
  if (command == 0) {
    header.command = Command::kLocal;
    return Done(total, header);
  }
  constexpr int kInet = 1, kInet6 = 2, kStream = 1;
  // Other families and transports still make a valid header, which is passed over by its length
  // and names no source.
  if (transport != kStream || (family != kInet && family != kInet6)) {
    header.command = Command::kUnknown;
    return Done(total, header);
  }
  const std::size_t address_size = family == kInet ? 4 : 16;
  // Two addresses and two ports of 2 bytes: 12 for IPv4, 36 for IPv6. In a longer block, what
  // follows the ports counts in total but is not read.
  if (length < 2 * address_size + 4) return Invalid("version 2's addresses are cut short");
  const std::string_view block = bytes.substr(kProxyV2FixedLength, length);
  char text[INET6_ADDRSTRLEN];
  const int af = family == kInet ? AF_INET : AF_INET6;
  auto endpoint = [&](std::size_t address_at, std::size_t port_at) {
    inet_ntop(af, block.data() + address_at, text, sizeof text);
    return ProxyEndpoint{text, BigEndian16(block, port_at)};
  };
  header.command = Command::kProxy;
  // The block holds both addresses, then both ports: for IPv4 at 0, 4, 8 and 10, for IPv6 at 0,
  // 16, 32 and 34.
  header.source = endpoint(0, 2 * address_size);
  header.destination = endpoint(address_size, 2 * address_size + 2);
  return Done(total, header);
}

}  // namespace

ProxyParse ParseProxyHeader(std::string_view bytes) {
  if (bytes.empty()) return NeedMore(kV1Shortest);
  if (bytes[0] == 'P') return ParseV1(bytes);
  if (bytes[0] == '\r') return ParseV2(bytes);
  return Invalid("not a PROXY header");
}

}  // namespace kestrel
