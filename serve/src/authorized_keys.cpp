/*
 * Turns the text of an authorized_keys file into a set of public keys and answers whether an
 * offered key is in it. ParseAuthorizedKeys works on text alone, splitting lines into a type and a
 * base64 blob; Load reads the file, has libssh import each blob, and stores the key as libssh
 * exports it again. Allows exports the offered key the same way, so membership is a plain string
 * comparison. A line that cannot be honoured is skipped with a reason and the others still count,
 * but a file that cannot be read, is too long or yields no key makes Load throw.
 */
#include "authorized_keys.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "kestrel/pc/cp437.h"

namespace kestrel::kestrel_internal {
namespace {

constexpr std::size_t kMaxFileSize = 1024 * 1024;

bool IsKeyType(std::string_view word) {
  static constexpr std::string_view kTypes[] = {
      "ssh-ed25519",
      "ssh-rsa",
      "ssh-dss",
      "ecdsa-sha2-nistp256",
      "ecdsa-sha2-nistp384",
      "ecdsa-sha2-nistp521",
      "sk-ssh-ed25519@openssh.com",
      "sk-ecdsa-sha2-nistp256@openssh.com",
  };
  for (const std::string_view type : kTypes) {
    if (word == type) return true;
  }
  return false;
}

// Certificate types are recognised only so that such a line is reported as a certificate;
// otherwise its first word would be taken for an options field and called an unknown option.
bool IsCertificateType(std::string_view word) {
  return word.ends_with("-cert-v01@openssh.com");
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Consumes the word from rest but leaves the blank after it, which the next call strips. Returns
// an empty view once nothing but blanks remains.
std::string_view NextWord(std::string_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// The options field: up to the first blank outside double quotes (a backslash before a quote
// keeps it inside). Empty optional when a quote is not closed.
std::optional<std::string_view> OptionsField(std::string_view& rest) {
  bool quoted = false;
  std::size_t i = 0;
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    if (!quoted && IsBlank(c)) break;
    if (c == '\\' && quoted && i + 1 < rest.size() && rest[i + 1] == '"') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    }
  }
  if (quoted) return std::nullopt;
  const std::string_view field = rest.substr(0, i);
  rest.remove_prefix(i);
  return field;
}

// Why a key with these options is left out, or "" when it may log in.
std::string OptionsProblem(std::string_view field) {
  bool restricted = false, pty = false;
  bool quoted = false;
  std::size_t start = 0;
  std::vector<std::string> names;
  // Runs one step past the end, where a pretended comma closes the last option. An empty option,
  // as after a trailing comma, therefore yields an empty name and is refused as unknown.
  for (std::size_t i = 0; i <= field.size(); ++i) {
    const bool end = i == field.size();
    const char c = end ? ',' : field[i];
    // The bound keeps a backslash in the last position from jumping over that closing step.
    if (c == '\\' && quoted && i + 1 < field.size()) {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      std::string_view option = field.substr(start, i - start);
      // Only the name matters from here on: command="a,b",pty gives "command" and "pty", since the
      // quoted comma does not split and the value is cut at the first '='.
      option = option.substr(0, option.find('='));
      std::string name;
      for (const char o : option)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(o)));
      names.push_back(name);
      start = i + 1;
    }
  }
  for (const std::string& name : names) {
    if (name == "restrict") {
      restricted = true;
    } else if (name == "pty") {
      pty = true;
    } else if (name == "no-pty") {
      return "the key may not have a terminal (no-pty)";
    } else if (name == "command") {
      return "the key is only for a command (command=)";
    } else if (name == "from" || name == "expiry-time" || name == "principals" ||
               name == "cert-authority" || name == "verify-required") {
      return "option " + name + " cannot be honoured here";
    } else if (name == "no-agent-forwarding" || name == "no-port-forwarding" ||
               name == "no-x11-forwarding" || name == "no-user-rc" || name == "agent-forwarding" ||
               name == "port-forwarding" || name == "x11-forwarding" || name == "user-rc" ||
               name == "permitopen" || name == "permitlisten" || name == "environment" ||
               name == "tunnel" || name == "no-touch-required") {
      // About what the server refuses anyway, or what it does not do.
    } else {
      return "unknown option '" + SafeText(name, 40) + "'";
    }
  }
  // Decided after the loop so that order does not matter: "pty,restrict" passes just as
  // "restrict,pty" does.
  if (restricted && !pty) return "the key may not have a terminal (restrict without pty)";
  return "";
}

}  // namespace

AuthorizedKeysText ParseAuthorizedKeys(std::string_view text) {
  AuthorizedKeysText result;
  int number = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // Without a newline the rest of the text is the last line; npos + 1 would wrap to 0, remove
    // nothing and loop forever.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Counted before blank and comment lines are dropped, so reported numbers match the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    std::string_view rest = line;
    std::string_view type;
    {
      // Looks ahead on a copy, because an options field may hold quoted blanks. With
      // environment="A=b c" ssh-rsa, the first word is environment="A=b, no key type, so
      // OptionsField starts again from the untouched rest.
      std::string_view probe = rest;
      type = NextWord(probe);
      if (IsKeyType(type) || IsCertificateType(type)) {
        rest = probe;
      } else {
        const auto options = OptionsField(rest);
        if (!options) {
          result.skipped.push_back(where + "an option's quote is not closed");
          continue;
        }
        const std::string problem = OptionsProblem(*options);
        if (!problem.empty()) {
          result.skipped.push_back(where + problem);
          continue;
        }
        type = NextWord(rest);
      }
    }
    if (IsCertificateType(type)) {
      result.skipped.push_back(where + "certificates are not taken here");
      continue;
    }
    // Reached only behind accepted options; an unknown word at the start of a line has already
    // been skipped as an unknown option.
    if (!IsKeyType(type)) {
      result.skipped.push_back(where + "not a key type: '" + SafeText(type, 40) + "'");
      continue;
    }
    const std::string_view blob = NextWord(rest);
    if (blob.empty()) {
      result.skipped.push_back(where + "no key after its type");
      continue;
    }
    result.keys.push_back({std::string(type), std::string(blob), number});
  }
  return result;
}

// Replaces the contents of skipped once the file has been read, then appends the keys libssh
// rejects, so the entries need not be in line order. They are already filled in when the error for
// a file without usable keys is thrown.
AuthorizedKeys AuthorizedKeys::Load(const std::string& path, std::vector<std::string>& skipped) {
  const std::string name = SafeText(path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    throw std::runtime_error("cannot read the authorized keys " + name + ": " +
                             std::strerror(errno));
  }
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      close(fd);
      throw std::runtime_error("cannot read the authorized keys " + name + ": " +
                               std::strerror(error));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after each read, so memory stays within one buffer of the limit; exactly 1 MiB is
    // still accepted.
    if (text.size() > kMaxFileSize) {
      close(fd);
      throw std::runtime_error("the authorized keys " + name + " are longer than 1 MiB");
    }
  }
  close(fd);

  AuthorizedKeysText parsed = ParseAuthorizedKeys(text);
  skipped = std::move(parsed.skipped);
  AuthorizedKeys keys;
  for (const AuthorizedKeyLine& line : parsed.keys) {
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(line.blob.c_str(), ssh_key_type_from_name(line.type.c_str()),
                                     &key) != SSH_OK) {
      skipped.push_back("line " + std::to_string(line.line) + ": the key does not read as " +
                        line.type);
      continue;
    }
    char* canonical = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &canonical) == SSH_OK) {
      // Stores libssh's own encoding instead of the file's text, the form Allows compares against.
      keys.keys_.insert(canonical);
      ssh_string_free_char(canonical);
    }
    ssh_key_free(key);
  }
  if (keys.keys_.empty()) {
    throw std::runtime_error("the authorized keys " + name + " hold no key that can log in");
  }
  return keys;
}

// A null key, or one libssh cannot export, is refused.
bool AuthorizedKeys::Allows(ssh_key_struct* key) const {
  if (key == nullptr) return false;
  char* canonical = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &canonical) != SSH_OK) return false;
  const bool allowed = keys_.contains(canonical);
  ssh_string_free_char(canonical);
  return allowed;
}

}  // namespace kestrel::kestrel_internal
