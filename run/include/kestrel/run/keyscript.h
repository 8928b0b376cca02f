/// \file
/// Key scripts: the keys a person presses, written as text, one token each, separated by blanks
/// or commas. Names (any case): up down left right home end pgup pgdn ins del f1..f10 enter esc
/// space tab backspace ctrl-a..ctrl-z alt-a..alt-z. Any other single character stands for itself,
/// case kept; a character outside code page 437, or any other token, is an error. A token
/// wait:SECONDS (0 to 86400, a decimal number) lets that much machine time pass at the key wait
/// where it stands, before the next key is typed.
///
/// Mouse tokens (any case) stand for what the mouse does at a key wait, one step each, on a cell
/// given as ROW,COL (1..25, 1..80): click:ROW,COL (a press and a release there), press:ROW,COL,
/// release:ROW,COL and move:ROW,COL, with the left button, or with another named after the
/// action (click:right:ROW,COL, press:middle:ROW,COL); wheel:up and wheel:down turn the wheel
/// one step where the pointer is. The comma between ROW and COL belongs to the token. The mouse
/// steps reach the program only while it has the mouse driver on (kestrel/pc/mouse.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/pc/machine.h"
#include "kestrel/pc/mouse.h"

namespace kestrel {

/// A token of a key script that names no key, a wait longer than the longest, or a mouse token
/// that is wrong.
class KeyScriptError : public std::runtime_error {
 public:
  /// "unknown key 'TOKEN'", the token made safe for a terminal (SafeText).
  explicit KeyScriptError(const std::string& token);
  /// What is wrong with the token in other words.
  KeyScriptError(const std::string& token, const std::string& message);
  /// The token as it was written.
  const std::string& token() const { return token_; }

 private:
  std::string token_;
};

/// One step of a key script: a key typed at a key wait, or a wait that lets machine time pass
/// there first.
struct ScriptStep {
  Key key;               ///< the key typed (a wait types none)
  MachineTime wait = 0;  ///< above 0: a wait of this much machine time, and no key
  /// A key is a step.
  ScriptStep(Key k) : key(k) {}  // NOLINT(google-explicit-constructor): a key is a step
  /// A wait of that much machine time.
  static ScriptStep Wait(MachineTime time);
  /// True for a wait.
  bool IsWait() const { return wait > 0; }
  /// A mouse event at the key wait: mouse; with click, a press and then a release there.
  static ScriptStep Mouse(MouseInput mouse, bool click = false);
  /// A mouse step: mouse holds the event; no key.
  std::optional<MouseInput> mouse;
  bool click = false;  ///< a mouse step that is a press and a release
  /// True for a mouse step.
  bool IsMouse() const { return mouse.has_value(); }
  /// Steps are equal when key and wait are.
  friend bool operator==(const ScriptStep&, const ScriptStep&) = default;

 private:
  ScriptStep() = default;
};
/// A key script: keys and waits, in order. Keys alone make one too.
struct KeyScript : std::vector<ScriptStep> {
  using std::vector<ScriptStep>::vector;
  KeyScript() = default;
  /// The keys, one step each.
  KeyScript(const std::vector<Key>& keys)  // NOLINT(google-explicit-constructor): keys are a script
      : std::vector<ScriptStep>(keys.begin(), keys.end()) {}
};

/// A key that a key script calls by name, and the name.
struct KeyName {
  std::string name;  ///< in lower case, as KeyFromToken reads it in any case
  Key key;           ///< the key it names
  /// Names are equal when name and key are.
  friend bool operator==(const KeyName&, const KeyName&) = default;
};
/// Every name of the key scripts, each once, in this order: up down left right home end pgup pgdn
/// ins del enter esc space tab backspace, f1..f10, ctrl-a..ctrl-z, alt-a..alt-z. (Every other
/// key a script types is written as its character.) The web page's key names come from here.
const std::vector<KeyName>& KeyNames();

/// The key a token names, if any.
std::optional<Key> KeyFromToken(std::string_view token);
/// The machine time of a token wait:SECONDS (any case), if it is one: SECONDS is a decimal
/// number from 0 to 86400, rounded to the nearest master-clock period.
std::optional<MachineTime> WaitFromToken(std::string_view token);
/// The mouse step of a token (any case), if it is one: click:, press:, release:, move: with an
/// optional button (left, right, middle) and ROW,COL, or wheel:up and wheel:down.
std::optional<ScriptStep> MouseStepFromToken(std::string_view token);
/// All steps of a script; throws KeyScriptError naming the first token that is neither a key,
/// a wait nor a mouse step ("the wait 'wait:100000' is longer than the longest, wait:86400" for a
/// wait out of range; "the mouse token 'click:26,5' is off the screen: rows 1..25" for a mouse
/// token that is wrong, named whole with the comma between its row and column).
KeyScript ParseKeyScript(std::string_view script);
/// All steps of a key file: a script over several lines, where blank lines and lines whose first
/// character other than a blank is # (comments) are left out.
KeyScript ParseKeyFile(std::string_view text);
/// The keys of a script that can hold no waits (type-ahead); throws KeyScriptError naming the
/// first token that is not a key.
std::vector<Key> ParseKeys(std::string_view script);
/// The keys of a script, leaving out its waits and mouse steps.
std::vector<Key> KeysOf(const KeyScript& script);

/// The longest key file read: 100,000 keys take well under 1 MiB.
inline constexpr std::size_t kLongestKeyFile = 16u << 20;
/// The text of the key file at path, or of standard input for "-", read to its end. Throws
/// std::runtime_error "cannot read standard input: REASON" (or the file's name) when it cannot
/// be read (a closed standard input, a folder), and when it is longer than kLongestKeyFile.
std::string ReadKeyFile(const std::filesystem::path& path);
/// All steps of the key file at path ("-": standard input): ReadKeyFile, then ParseKeyFile.
KeyScript LoadKeyFile(const std::filesystem::path& path);

}  // namespace kestrel
