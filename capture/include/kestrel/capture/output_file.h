/// \file
/// Files that recordings, pictures and snapshots are written to: every write is whole, and a
/// failure names the file and the reason.
#pragma once

#include <filesystem>
#include <string_view>

#include "kestrel/capture/link_at_path.h"

namespace kestrel {

/// A file opened for writing (created, or emptied), closed when it goes.
class OutputFile {
 public:
  /// Opens path; throws std::runtime_error "cannot write PATH: REASON" when it cannot.
  explicit OutputFile(const std::filesystem::path& path, LinkAtPath link = LinkAtPath::kFollow);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Appends all of bytes; throws std::runtime_error "cannot write PATH: REASON" when it cannot.
  void Write(std::string_view bytes);
  /// Closes the file, reporting a failure the same way (a full disk often shows only here).
  void Close();
  /// The file's path.
  const std::filesystem::path& path() const { return path_; }
  /// Appends bytes as far as the file takes them, with nothing but write(2): for a signal
  /// handler (async-signal-safe). Failures are not reported.
  void WriteAtOnce(const char* bytes, std::size_t length) const noexcept;

 private:
  [[noreturn]] void Fail(int error) const;
  std::filesystem::path path_;
  int fd_ = -1;
};

/// Writes bytes as the whole of the file at path; throws as OutputFile does.
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes,
                    LinkAtPath link = LinkAtPath::kFollow);

}  // namespace kestrel
