// OpenSSH's authorized_keys file: the keys that may log in. Each line is an optional list of
// options, a key type, the key in base64 and a comment; blank lines and lines starting with #
// are skipped. Options that would widen what the key's owner meant (a key only for a command,
// from some addresses, until a time, without a terminal) cannot be honoured by a server that
// only shows a program in a terminal: such a key is left out, as is one with an option not
// known; options about what the server refuses anyway (forwarding, agents, X11) are ignored.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

struct ssh_key_struct;

namespace kestrel::kestrel_internal {

// One key of the file, as written there.
struct AuthorizedKeyLine {
  std::string type;  // "ssh-ed25519"
  std::string blob;  // the key in base64
  int line = 0;      // its line in the file, from 1
};

// The file's keys and the lines left out, each as "line N: REASON".
struct AuthorizedKeysText {
  std::vector<AuthorizedKeyLine> keys;
  std::vector<std::string> skipped;
};

// The lines of an authorized_keys file, parsed; pure.
AuthorizedKeysText ParseAuthorizedKeys(std::string_view text);

// The keys that may log in, each as libssh writes it in base64 (so that the same key written
// otherwise in the file is the same), compared as text from any thread.
class AuthorizedKeys {
 public:
  // Reads path (at most 1 MiB). Throws std::runtime_error naming the file and the reason when
  // it cannot be read or holds no key that can be used. skipped: the lines left out, with why.
  static AuthorizedKeys Load(const std::string& path, std::vector<std::string>& skipped);
  // Whether key is one of them.
  bool Allows(ssh_key_struct* key) const;
  std::size_t size() const { return keys_.size(); }

 private:
  std::set<std::string> keys_;
};

}  // namespace kestrel::kestrel_internal
