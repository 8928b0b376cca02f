// libFuzzer target for the PROXY header parser: from any bytes it says done, more or refused;
// a whole header is whole however many bytes follow it, its every start asks for more (and
// never for a byte past its end), it is never longer than its version allows, and what a
// refusal refused stays refused whatever comes after.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kestrel/serve/proxy_protocol.h"

namespace {

using kestrel::ParseProxyHeader;
using kestrel::ProxyParse;
using Status = ProxyParse::Status;

bool SameHeader(const ProxyParse& a, const ProxyParse& b) {
  auto same = [](const auto& x, const auto& y) {
    return x.has_value() == y.has_value() &&
           (!x || (x->address == y->address && x->port == y->port));
  };
  return a.status == b.status && a.length == b.length && a.header.command == b.header.command &&
         a.header.version == b.header.version && same(a.header.source, b.header.source) &&
         same(a.header.destination, b.header.destination);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const ProxyParse parse = ParseProxyHeader(bytes);
  switch (parse.status) {
    case Status::kNeedMore:
      if (parse.wanted == 0 || !parse.error.empty()) std::abort();
      break;
    case Status::kInvalid:
      if (parse.error.empty()) std::abort();
      if (ParseProxyHeader(bytes + "\r\n").status != Status::kInvalid) std::abort();
      break;
    case Status::kDone: {
      const std::size_t most = parse.header.version == 1 ? kestrel::kProxyV1MaxLength
                                                         : kestrel::kProxyV2FixedLength +
                                                               kestrel::kProxyV2MaxAddressLength;
      if (parse.length == 0 || parse.length > size || parse.length > most) std::abort();
      if (!SameHeader(ParseProxyHeader(bytes.substr(0, parse.length)), parse)) std::abort();
      if (!SameHeader(ParseProxyHeader(bytes + "more"), parse)) std::abort();
      // Every start of the header asks for more, within the header (a sample of them when long).
      const std::size_t step = parse.length > 256 ? parse.length / 64 : 1;
      for (std::size_t cut = 0; cut < parse.length; cut += step) {
        const ProxyParse part = ParseProxyHeader(bytes.substr(0, cut));
        if (part.status != Status::kNeedMore || part.wanted > parse.length - cut) std::abort();
      }
      // The addresses are numeric, as the system reads them.
      for (const auto* end : {&parse.header.source, &parse.header.destination}) {
        if (!*end) continue;
        unsigned char buf[16];
        const int family = (*end)->address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
        if (inet_pton(family, (*end)->address.c_str(), buf) != 1) std::abort();
      }
      break;
    }
  }
  return 0;
}
