/// \file
/// The header a load balancer puts before a connection's own bytes to say whose connection it
/// is (the PROXY protocol, versions 1 and 2, as a balancer's `send-proxy` and `send-proxy-v2`
/// send it): parsed from the bytes received so far, however they were cut up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

/// The most bytes a version 1 header takes, its CR LF included.
inline constexpr std::size_t kProxyV1MaxLength = 107;
/// The fixed part of a version 2 header: the signature, version and command, family, length.
inline constexpr std::size_t kProxyV2FixedLength = 16;
/// The most bytes of addresses and extensions a version 2 header may announce after its fixed
/// part; a header that announces more is refused.
inline constexpr std::size_t kProxyV2MaxAddressLength = 2048;

/// One end of a proxied connection: an IP address as text (dotted IPv4, or IPv6 as inet_ntop
/// writes it, without brackets) and a port.
struct ProxyEndpoint {
  std::string address;     ///< "203.0.113.7", "2001:db8::1"
  std::uint16_t port = 0;  ///< the TCP port
};

/// What a PROXY header says.
struct ProxyHeader {
  /// What the balancer says of the connection.
  enum class Command {
    kProxy,    ///< a caller's connection relayed: source is the caller
    kLocal,    ///< the balancer's own connection (a health check): no caller to name
    kUnknown,  ///< relayed, but of a family the header does not name (v1 UNKNOWN; v2 UNSPEC,
               ///< UNIX sockets or datagrams): the connection's own address stands
  };
  Command command = Command::kUnknown;  ///< what the header says
  int version = 0;                      ///< 1 or 2
  /// The caller (kProxy alone); none for kLocal and kUnknown.
  std::optional<ProxyEndpoint> source;
  /// The address the caller connected to (kProxy alone).
  std::optional<ProxyEndpoint> destination;
};

/// Where the parse of a PROXY header stands.
struct ProxyParse {
  /// How far the bytes go.
  enum class Status {
    kNeedMore,  ///< a header so far, not yet whole: read more (wanted bytes at most)
    kDone,      ///< a whole header of length bytes: the connection's own bytes follow it
    kInvalid,   ///< not a PROXY header, or one that breaks its rules (error says which)
  };
  Status status = Status::kNeedMore;  ///< how far the bytes go
  /// kNeedMore: how many more bytes may be read without reading past the header's end (at
  /// least 1); otherwise 0.
  std::size_t wanted = 0;
  std::size_t length = 0;  ///< kDone: how many bytes the header took
  ProxyHeader header;      ///< kDone: what it says
  std::string error;       ///< kInvalid: what is wrong, in words
};

/// Parses the start of a connection, bytes being everything received on it so far, as a PROXY
/// header of either version. Pure: called again with more bytes it parses them all afresh, and
/// what follows a whole header is never looked at. Strict: version 1 is `PROXY TCP4|TCP6 SRC DST
/// SPORT DPORT` or `PROXY UNKNOWN ...`, single spaces, numeric addresses of its family, decimal
/// ports without leading zeros, CR LF within kProxyV1MaxLength bytes; version 2 has its
/// signature, version 2, command LOCAL or PROXY, an address block long enough for its family,
/// and at most kProxyV2MaxAddressLength bytes after the fixed part (extensions skipped).
ProxyParse ParseProxyHeader(std::string_view bytes);

}  // namespace kestrel
