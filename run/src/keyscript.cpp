#include "kestrel/run/keyscript.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kestrel/pc/cp437.h"
#include "kestrel/pc/keys.h"
#include "mouse_tokens.h"

namespace kestrel {
namespace {

struct NamedKey {
  std::string_view name;
  Key key;
};

// The keys with names of their own; the F-keys and the Ctrl and Alt letters follow a pattern.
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

const std::vector<KeyName>& KeyNames() {
  static const std::vector<KeyName> names = [] {
    std::vector<KeyName> all;
    for (const NamedKey& k : kNamedKeys) all.push_back({std::string(k.name), k.key});
    for (int n = 1; n <= 10; ++n) all.push_back({"f" + std::to_string(n), keys::Function(n)});
    for (char c = 'a'; c <= 'z'; ++c) all.push_back({std::string("ctrl-") + c, keys::Ctrl(c)});
    for (char c = 'a'; c <= 'z'; ++c) all.push_back({std::string("alt-") + c, keys::Alt(c)});
    return all;
  }();
  return names;
}

KeyScriptError::KeyScriptError(const std::string& token)
    : std::runtime_error("unknown key '" + SafeText(token) + "'"), token_(token) {}

KeyScriptError::KeyScriptError(const std::string& token, const std::string& message)
    : std::runtime_error(message), token_(token) {}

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

ScriptStep ScriptStep::Wait(MachineTime time) {
  ScriptStep step;
  step.wait = time;
  return step;
}

namespace {

// What a token wait:SECONDS says, SECONDS digits with at most one point among them (no sign,
// exponent, inf or nan): not a wait at all, a wait in the range, or one longer than the longest.
struct WaitToken {
  bool is_wait = false;
  bool too_long = false;
  double seconds = 0;
};

WaitToken ReadWait(std::string_view token) {
  constexpr std::string_view kPrefix = "wait:";
  if (token.size() <= kPrefix.size()) return {};
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(token[i])) != kPrefix[i]) return {};
  }
  const std::string_view number = token.substr(kPrefix.size());
  if (std::count(number.begin(), number.end(), '.') > 1 || number == "." ||
      !std::all_of(number.begin(), number.end(),
                   [](char d) { return d == '.' || (d >= '0' && d <= '9'); })) {
    return {};
  }
  WaitToken wait;
  wait.is_wait = true;
#if defined(__cpp_lib_to_chars)
  const auto [end, ec] =
      std::from_chars(number.data(), number.data() + number.size(), wait.seconds);
  if (ec == std::errc::result_out_of_range) {
    // Too many digits for a double: an enormous wait, or (all of them zeros before the point) a
    // vanishing one, which is no time at all.
    const std::string_view whole = number.substr(0, number.find('.'));
    wait.seconds = whole.find_first_not_of('0') == std::string_view::npos ? 0 : 86401;
  } else if (ec != std::errc{} || end != number.data() + number.size()) {
    return {};
  }
#else
  // A standard library without from_chars for floating point (the browser build's): strtod,
  // which reads the same digits to the same double in the C locale that such a build runs in.
  const std::string digits(number);
  wait.seconds = std::strtod(digits.c_str(), nullptr);
#endif
  if (wait.seconds > 86400) wait.too_long = true;
  return wait;
}

}  // namespace

std::optional<MachineTime> WaitFromToken(std::string_view token) {
  const WaitToken wait = ReadWait(token);
  if (!wait.is_wait || wait.too_long) return std::nullopt;
  return static_cast<MachineTime>(
      std::llround(wait.seconds * static_cast<double>(timing::kMasterHz)));
}

namespace {

// The tokens of a script: what stands between blanks, tabs, line ends and commas, but that a
// mouse token on a cell (click:ROW,COL) keeps the comma between its row and its column, when
// something other than a separator follows it.
std::vector<std::string_view> Tokens(std::string_view script) {
  constexpr std::string_view kSeparators = " ,\t\n\r";
  const auto end_from = [&](std::size_t at) {
    return std::min(script.find_first_of(kSeparators, at), script.size());
  };
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < script.size()) {
    std::size_t j = end_from(i);
    if (j + 1 < script.size() && script[j] == ',' &&
        kSeparators.find(script[j + 1]) == std::string_view::npos &&
        TakesACell(script.substr(i, j - i))) {
      j = end_from(j + 1);
    }
    if (j > i) tokens.push_back(script.substr(i, j - i));
    i = j + 1;
  }
  return tokens;
}

}  // namespace

KeyScript ParseKeyScript(std::string_view script) {
  KeyScript steps;
  for (const std::string_view token : Tokens(script)) {
    if (const auto key = KeyFromToken(token)) {
      steps.push_back(*key);
    } else if (const auto wait = WaitFromToken(token)) {
      if (*wait > 0) steps.push_back(ScriptStep::Wait(*wait));
    } else if (ReadWait(token).too_long) {
      throw KeyScriptError(std::string(token), "the wait '" + SafeText(token) +
                                                   "' is longer than the longest, wait:86400");
    } else if (const auto mouse = MouseStepFromToken(token)) {
      steps.push_back(*mouse);
    } else if (const auto problem = MouseTokenProblem(token)) {
      throw KeyScriptError(std::string(token), *problem);
    } else {
      throw KeyScriptError(std::string(token));
    }
  }
  return steps;
}

std::vector<Key> ParseKeys(std::string_view script) {
  std::vector<Key> keys;
  for (const std::string_view token : Tokens(script)) {
    const auto key = KeyFromToken(token);
    if (!key) throw KeyScriptError(std::string(token));
    keys.push_back(*key);
  }
  return keys;
}

std::vector<Key> KeysOf(const KeyScript& script) {
  std::vector<Key> keys;
  for (const ScriptStep& step : script) {
    if (!step.IsWait() && !step.IsMouse()) keys.push_back(step.key);
  }
  return keys;
}

KeyScript ParseKeyFile(std::string_view text) {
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
#ifdef _WIN32
  // Windows: the bytes as they are, no line ends turned into LF.
  const int fd = standard_input ? 0 : ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  const int fd = standard_input ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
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

KeyScript LoadKeyFile(const std::filesystem::path& path) {
  return ParseKeyFile(ReadKeyFile(path));
}

}  // namespace kestrel
