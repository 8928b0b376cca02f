#include "host_key.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "kestrel/pc/cp437.h"

namespace kestrel::kestrel_internal {
namespace {

constexpr off_t kMaxKeyFile = 64 * 1024;

std::string Fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return "";
  std::string fingerprint = text;
  ssh_string_free_char(text);
  return fingerprint;
}

[[noreturn]] void Refuse(const std::string& name, const std::string& what) {
  throw std::runtime_error("the host key " + name + " " + what);
}

// Writes a new key to path, which must not exist. False: something is there already (another
// server made it meanwhile: the caller reads that one). The key is written whole under a name of
// its own in the same folder and linked to path only then, so that a server started at the same
// moment never finds the file there but not yet written.
bool Make(const std::string& path, const std::string& name, HostKey& made) {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
    Refuse(name, "cannot be made: the ssh library made no ed25519 key");
  }
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
    ssh_key_free(key);
    Refuse(name, "cannot be made: the ssh library wrote no key");
  }
  const std::string contents = text;
  ssh_string_free_char(text);
  std::string temporary = path + ".new-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600, a new file
  if (fd < 0) {
    const int error = errno;
    ssh_key_free(key);
    Refuse(name, std::string("cannot be made: ") + std::strerror(error));
  }
  int error = 0;  // the first failure's
  auto failed = [&error](bool ok) {
    if (!ok && error == 0) error = errno != 0 ? errno : EIO;
    return !ok;
  };
  failed(fchmod(fd, 0600) == 0);
  for (std::size_t done = 0; error == 0 && done < contents.size();) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (!failed(n > 0)) done += static_cast<std::size_t>(n);
  }
  if (error == 0) failed(fsync(fd) == 0);
  failed(close(fd) == 0);
  // The name appears with the whole key behind it, or not at all when one is there already.
  if (error == 0) failed(link(temporary.c_str(), path.c_str()) == 0);
  unlink(temporary.c_str());
  if (error != 0) {
    ssh_key_free(key);
    if (error == EEXIST) return false;
    Refuse(name, std::string("cannot be written: ") + std::strerror(error));
  }
  made.key = key;
  made.made = true;
  return true;
}

}  // namespace

HostKey LoadOrMakeHostKey(const std::string& path) {
  const std::string name = SafeText(path);
  HostKey host;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      if (Make(path, name, host)) {
        host.fingerprint = Fingerprint(host.key);
        return host;
      }
      continue;  // made by another meanwhile: read it
    }
    if (fd < 0 && errno == ELOOP) {
      Refuse(name, "is a symbolic link: refused (name the key file itself)");
    }
    if (fd < 0) Refuse(name, std::string("cannot be read: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      Refuse(name, "is not a regular file: refused");
    }
    if ((st.st_mode & 077) != 0) {
      close(fd);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      Refuse(name, std::string("may be read or written by others (mode ") + mode +
                       "): refused; make it the owner's alone (chmod 600)");
    }
    if (st.st_size > kMaxKeyFile) {
      close(fd);
      Refuse(name, "is too large to be a key: refused");
    }
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > static_cast<std::size_t>(kMaxKeyFile)) break;
    }
    close(fd);
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
      Refuse(name, "is not a private key the ssh library can read (without a passphrase)");
    }
    host.key = key;
    host.fingerprint = Fingerprint(key);
    return host;
  }
  Refuse(name, "appeared and went while it was read");
}

}  // namespace kestrel::kestrel_internal
