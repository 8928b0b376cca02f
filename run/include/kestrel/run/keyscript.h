/// \file
/// Key scripts: the keys a person presses, written as text, one token each, separated by blanks
/// or commas. Names (any case): up down left right home end pgup pgdn ins del f1..f10 enter esc
/// space tab backspace ctrl-a..ctrl-z alt-a..alt-z. Any other single character stands for itself,
/// case kept; a character outside code page 437, or any other token, is an error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/pc/machine.h"

namespace kestrel {

/// A token of a key script that names no key.
class KeyScriptError : public std::runtime_error {
 public:
  /// The message shows the token made safe for a terminal (SafeText).
  explicit KeyScriptError(const std::string& token);
  /// The token as it was written.
  const std::string& token() const { return token_; }

 private:
  std::string token_;
};

/// The key a token names, if any.
std::optional<Key> KeyFromToken(std::string_view token);
/// All keys of a script; throws KeyScriptError naming the first token that is not a key.
std::vector<Key> ParseKeyScript(std::string_view script);
/// All keys of a key file: a script over several lines, where blank lines and lines whose first
/// character other than a blank is # (comments) are left out.
std::vector<Key> ParseKeyFile(std::string_view text);

/// The longest key file read: 100,000 keys take well under 1 MiB.
inline constexpr std::size_t kLongestKeyFile = 16u << 20;
/// The text of the key file at path, or of standard input for "-", read to its end. Throws
/// std::runtime_error "cannot read standard input: REASON" (or the file's name) when it cannot
/// be read (a closed standard input, a folder), and when it is longer than kLongestKeyFile.
std::string ReadKeyFile(const std::filesystem::path& path);
/// All keys of the key file at path ("-": standard input): ReadKeyFile, then ParseKeyFile.
std::vector<Key> LoadKeyFile(const std::filesystem::path& path);

}  // namespace kestrel
