/// \file
/// The names Windows reads as devices rather than files (CON, PRN, AUX, NUL, COM1 to COM9,
/// LPT1 to LPT9): an output given one of them would write to the device, or to nothing. The
/// Windows build refuses them as outputs; elsewhere they are ordinary names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrel::kestrel_internal {

/// The device that the last part of path names as Windows reads it, in capitals ("AUX",
/// "COM1", "LPT³"): CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, the superscript digits
/// ¹, ² and ³ too, in any case, whatever follows a dot or a colon and with spaces before them
/// (aux.gif, Com1.tar.gz, "nul .txt"). Nothing for any other name. The same on every system.
std::optional<std::string> WindowsDeviceNamed(const std::filesystem::path& path);

/// Why the Windows build does not write an output (what: "file" or "folder") at path: its
/// last part names a device (WindowsDeviceNamed), and it is not NUL itself (the last part NUL
/// in any case with nothing after it, a file written to nothing as asked). Nothing elsewhere.
std::optional<std::string> DeviceOutputProblem(const std::filesystem::path& path, const char* what);

}  // namespace kestrel::kestrel_internal
