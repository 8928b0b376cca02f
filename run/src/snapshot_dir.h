// The snapshot folder: which names in it a run writes, the clean-up of an earlier run's files,
// and whether another output of the run would be one of those files (or two outputs one file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

/// True for the names of the files a run writes into a snapshot folder: index.tsv and a number
/// of at least four digits with a snapshot format's extension (0001.bin, 10000.png).
bool WrittenByARun(std::string_view name);

/// Removes what an earlier run wrote into dir: the entries named as WrittenByARun says that are
/// files or symbolic links (a link is removed itself, never followed, whether or not it points
/// anywhere). Every other entry stays, links or not. Throws std::runtime_error naming the entry
/// or the folder and the reason when one cannot be removed or the folder cannot be read.
void RemoveEarlierRun(const std::filesystem::path& dir);

/// When writing the file at what_path (an output of the run called what, e.g. "the recording")
/// would write one of the files the snapshots write into dir, or dir itself, links and relative
/// parts resolved: a message that names both.
std::optional<std::string> SnapshotFolderClash(std::string_view what,
                                               const std::filesystem::path& what_path,
                                               const std::filesystem::path& dir);

/// True when writing a and writing b would write the same file, links and relative parts
/// resolved.
bool SameFileWritten(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kestrel
