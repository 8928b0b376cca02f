#include "kestrel/run/keyscript.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "kestrel/pc/cp437.h"
#include "kestrel/pc/keys.h"

namespace kestrel {
namespace {

struct NamedKey {
  std::string_view name;
  Key key;
};

constexpr std::array<NamedKey, 15> kNamedKeys = {{
    {"up", keys::kUp},
    {"down", keys::kDown},
    {"left", keys::kLeft},
    {"right", keys::kRight},
    {"home", keys::kHome},
    {"end", keys::kEnd},
    {"pgup", keys::kPgUp},
    {"pgdn", keys::kPgDn},
    {"ins", keys::kIns},
    {"del", keys::kDel},
    {"enter", keys::kEnter},
    {"esc", keys::kEscape},
    {"space", keys::kSpace},
    {"tab", keys::kTab},
    {"backspace", keys::kBackspace},
}};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

KeyScriptError::KeyScriptError(const std::string& token)
    : std::runtime_error("unknown key '" + SafeText(token) + "'"), token_(token) {}

std::optional<Key> KeyFromToken(std::string_view token) {
  if (const Utf8Char c = DecodeUtf8(token); c.length > 0 && c.length == token.size()) {
    if (c.code < 0x80) return Key::Char(static_cast<std::uint8_t>(c.code));
    if (const auto code = UnicodeToCp437(c.code); code && *code >= 0x80) return Key::Char(*code);
    return std::nullopt;
  }
  const std::string name = Lower(token);
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == name) return k.key;
  }
  if (name.size() == 6 && name.starts_with("ctrl-") &&
      std::isalpha(static_cast<unsigned char>(name[5]))) {
    return keys::Ctrl(name[5]);
  }
  if (name.size() == 5 && name.starts_with("alt-") &&
      std::isalpha(static_cast<unsigned char>(name[4]))) {
    return keys::Alt(name[4]);
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    const std::string digits = name.substr(1);
    if (std::all_of(digits.begin(), digits.end(),
                    [](unsigned char d) { return std::isdigit(d); })) {
      const int n = std::stoi(digits);
      if (n >= 1 && n <= 10) return keys::Function(n);
    }
  }
  return std::nullopt;
}

std::vector<Key> ParseKeyScript(std::string_view script) {
  const auto separator = [](char c) {
    return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r';
  };
  std::vector<Key> keys;
  std::size_t i = 0;
  while (i < script.size()) {
    if (separator(script[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < script.size() && !separator(script[j])) ++j;
    const std::string_view token = script.substr(i, j - i);
    const auto key = KeyFromToken(token);
    if (!key) throw KeyScriptError(std::string(token));
    keys.push_back(*key);
    i = j;
  }
  return keys;
}

std::vector<Key> ParseKeyFile(std::string_view text) {
  std::string script;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') {
      script += line;
      script += '\n';
    }
    at = end + 1;
  }
  return ParseKeyScript(script);
}

std::string ReadKeyFile(const std::filesystem::path& path) {
  const bool standard_input = path == "-";
  const std::string name = standard_input ? "standard input" : SafeText(path.string());
  const auto fail = [&](int error) {
    throw std::runtime_error("cannot read " + name + ": " + std::strerror(error));
  };
  // The descriptor itself, not a stream: a stream takes a read error (a closed standard input,
  // a folder) for the end of the file, and an unreadable script for an empty one.
  const int fd = standard_input ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{standard_input ? -1 : fd};
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kLongestKeyFile) throw std::runtime_error(name + " is larger than 16 MiB");
  }
}

std::vector<Key> LoadKeyFile(const std::filesystem::path& path) {
  return ParseKeyFile(ReadKeyFile(path));
}

}  // namespace kestrel
