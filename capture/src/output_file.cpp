#include "kestrel/capture/output_file.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "kestrel/capture/detail/device_names.h"
#include "kestrel/pc/cp437.h"

namespace kestrel {

OutputFile::OutputFile(const std::filesystem::path& path, LinkAtPath link) : path_(path) {
  // O_TRUNC: a shorter file over a longer one leaves none of the old bytes behind.
#ifdef _WIN32
  // Windows: a device's name (aux.gif, COM1.cast) would write to the device, or to nothing.
  if (const auto problem = kestrel_internal::DeviceOutputProblem(path, "file")) {
    throw std::runtime_error("cannot write " + SafeText(path.string(), 200) + ": " + *problem);
  }
  // The bytes as they are (no line ends turned into CR LF), the file kept from child
  // processes; a link at the path looked at first, since there is no flag for it.
  std::error_code ec;
  if (link == LinkAtPath::kRefuse && std::filesystem::is_symlink(path, ec)) Fail(ELOOP);
  fd_ = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
#else
  const int no_follow = link == LinkAtPath::kRefuse ? O_NOFOLLOW : 0;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | no_follow, 0644);
#endif
  if (fd_ < 0) Fail(errno);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::Fail(int error) const {
  throw std::runtime_error("cannot write " + SafeText(path_.string(), 200) + ": " +
                           std::strerror(error));
}

void OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) Fail(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno);
    if (n == 0) Fail(ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OutputFile::WriteAtOnce(const char* bytes, std::size_t length) const noexcept {
  while (fd_ >= 0 && length > 0) {
    const ssize_t n = ::write(fd_, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail(errno);
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes, LinkAtPath link) {
  OutputFile file(path, link);
  file.Write(bytes);
  file.Close();
}

}  // namespace kestrel
