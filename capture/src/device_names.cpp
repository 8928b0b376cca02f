/*
 * Recognises file names that Windows takes for a device, such as CON or COM1, and words the
 * complaint about an output path that names one. WindowsDeviceNamed judges only the last component
 * of the path, on every platform; DeviceOutputProblem acts on its answer in a Windows build alone
 * and elsewhere reports nothing.
 */
#include "kestrel/capture/detail/device_names.h"

#include <array>
#include <string_view>

namespace kestrel::kestrel_internal {

namespace {

char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Only name is folded, so capitals must already be in upper case to match.
bool SameLetters(std::u16string_view name, std::u16string_view capitals) {
  if (name.size() != capitals.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (Upper(name[i]) != capitals[i]) return false;
  }
  return true;
}

}  // namespace

// For "logs/com1 .txt" the name is cut to "com1 ", then trimmed to "com1", and the result is
// "COM1".
std::optional<std::string> WindowsDeviceNamed(const std::filesystem::path& path) {
  const std::u16string whole = path.filename().u16string();
  std::u16string_view name = whole;
  // Windows reads the device in what comes before an extension or a stream's colon, less the
  // spaces at its end.
  name = name.substr(0, name.find_first_of(u".:"));
  while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
    if (SameLetters(name, device)) return std::string(device.begin(), device.end());
  }
  // Past this check name[3] exists; a longer name such as "COM10" is no device here.
  if (name.size() != 4) return std::nullopt;
  for (const std::u16string_view port : {u"COM", u"LPT"}) {
    if (!SameLetters(name.substr(0, 3), port)) continue;
    const char16_t digit = name[3];
    std::string device(port.begin(), port.end());
    // Zero is left out, so "COM0" ends as no device.
    if (digit >= u'1' && digit <= u'9') return device + static_cast<char>(digit);
    constexpr std::array<std::pair<char16_t, const char*>, 3> kSuperscripts = {
        {{u'\u00b9', "\u00b9"}, {u'\u00b2', "\u00b2"}, {u'\u00b3', "\u00b3"}}};
    for (const auto& [superscript, utf8] : kSuperscripts) {
      if (digit == superscript) return device + utf8;
    }
  }
  return std::nullopt;
}

std::optional<std::string> DeviceOutputProblem(const std::filesystem::path& path,
                                               const char* what) {
#ifdef _WIN32
  const std::optional<std::string> device = WindowsDeviceNamed(path);
  if (!device) return std::nullopt;
  // The whole file name is compared, so "nul" passes as a file while "nul.txt" is still reported.
  const bool nul_itself =
      std::string_view(what) == "file" && SameLetters(path.filename().u16string(), u"NUL");
  if (nul_itself) return std::nullopt;
  return *device + " is a Windows device, not a " + what;
#else
  (void)path;
  (void)what;
  return std::nullopt;
#endif
}

}  // namespace kestrel::kestrel_internal
