/// \file
/// What writing a file does when its path names a symbolic link: the choice that every file
/// written whole (kestrel/capture/output_file.h) and every picture (WritePng) takes.
#pragma once

namespace kestrel {

/// What opening an output file does when its path names a symbolic link.
enum class LinkAtPath {
  kFollow,  ///< writes the file the link points to: a path the user named, as a shell's > does
  kRefuse,  ///< fails (ELOOP): a name the program made up in a folder it writes into
};

}  // namespace kestrel
