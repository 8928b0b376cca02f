#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "kestrel/pc/cp437.h"
#include "kestrel/serve/serve.h"

namespace kestrel {

std::string_view ProtocolName(Protocol protocol) {
  return protocol == Protocol::kSsh ? "ssh" : "telnet";
}

ListenUrlError::ListenUrlError(std::string_view url, const std::string& reason)
    : std::runtime_error("bad listen address '" + SafeText(url) + "': " + reason) {}

ListenUrl ParseListenUrl(std::string_view url) {
  ListenUrl parsed;
  std::string_view rest = url;
  if (rest.starts_with("ssh://")) {
    parsed.protocol = Protocol::kSsh;
    rest.remove_prefix(6);
  } else if (rest.starts_with("telnet://")) {
    parsed.protocol = Protocol::kTelnet;
    rest.remove_prefix(9);
  } else {
    throw ListenUrlError(url, "it starts with neither ssh:// nor telnet://");
  }
  std::string_view host;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) throw ListenUrlError(url, "its [ has no ]");
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    in6_addr address{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) {
      throw ListenUrlError(url, "'" + SafeText(host) + "' is not a numeric IPv6 address");
    }
    if (!rest.starts_with(':')) throw ListenUrlError(url, "no :PORT after the address");
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) throw ListenUrlError(url, "it has no :PORT");
    host = rest.substr(0, colon);
    rest.remove_prefix(colon);
    in_addr address{};
    if (!host.empty() && inet_pton(AF_INET, std::string(host).c_str(), &address) != 1) {
      throw ListenUrlError(
          url, "'" + SafeText(host) + "' is not a numeric IPv4 address (IPv6 goes in brackets)");
    }
  }
  rest.remove_prefix(1);  // the colon
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
  if (rest.empty() || rest.size() > 5) throw ListenUrlError(url, "its port is not 0 to 65535");
  unsigned port = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') throw ListenUrlError(url, "its port is not 0 to 65535");
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) throw ListenUrlError(url, "its port is not 0 to 65535");
  parsed.address = std::string(host);
  parsed.port = static_cast<std::uint16_t>(port);
  return parsed;
}

std::string ListenUrlText(const ListenUrl& url) {
  std::string text(ProtocolName(url.protocol));
  text += "://";
  // Only an IPv6 address contains a colon, which would otherwise run into the port's.
  if (url.address.find(':') != std::string::npos) {
    text += "[" + url.address + "]";
  } else {
    text += url.address;
  }
  return text + ":" + std::to_string(url.port);
}

}  // namespace kestrel
