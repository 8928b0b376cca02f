// The ssh server's host key: read from its file, or made there (ed25519) when there is none.
#pragma once

#include <string>

struct ssh_key_struct;

namespace kestrel::kestrel_internal {

struct HostKey {
  ssh_key_struct* key = nullptr;  // the private key, the caller's to free
  bool made = false;              // made now: the file did not exist
  std::string fingerprint;        // "SHA256:...", as ssh shows it
};

// Reads the private key at path, refusing a symbolic link, a file that is not regular, or one
// that the group or others may read or write; makes a new ed25519 key there (mode 0600, a new
// file only) when nothing is there. Throws std::runtime_error that names the file and says
// what is wrong and what to do.
HostKey LoadOrMakeHostKey(const std::string& path);

}  // namespace kestrel::kestrel_internal
