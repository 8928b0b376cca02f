// The command line that RunMain gives every program: it reads the options, refuses any that is
// wrong or does nothing in the chosen mode, and runs the program with Run.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "kestrel/pc/cp437.h"
#include "kestrel/run/keyscript.h"
#include "kestrel/run/run.h"

namespace kestrel {
namespace {

// A key file larger than this is refused: 100,000 keys take well under 1 MiB.
constexpr std::size_t kLongestKeyFile = 16u << 20;

// A usage error: the message says what is wrong; the status is kExitUsage.
struct UsageError {
  std::string message;
};

std::optional<ColourMode> ColourModeNamed(std::string_view name) {
  if (name == "direct") return ColourMode::kDirect;
  if (name == "256") return ColourMode::k256;
  if (name == "16") return ColourMode::k16;
  if (name == "mono") return ColourMode::kMono;
  return std::nullopt;
}

// What the command line said, as text, before it is checked.
struct CommandLine {
  bool headless = false;
  std::string speed, colours, pace;
  std::string keys, keys_file, type_ahead;
  std::string snapshots, font;
  std::vector<std::string> snapshot_formats;
  std::string record, record_colours;
  // Which options were given at all (an option given as "" is given).
  std::set<std::string> given;
  bool Given(const std::string& option) const { return given.count(option) > 0; }
};

void Require(bool ok, const std::string& message) {
  if (!ok) throw UsageError{message};
}

double NumberOption(const std::string& option, const std::string& text, double low, double high) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  Require(ec != std::errc::invalid_argument && ptr == end && !text.empty() && !std::isnan(value),
          option + ": '" + SafeText(text) + "' is not a number");
  Require(ec == std::errc{} && value >= low && value <= high,
          option + ": " + SafeText(text) + " is not in the range " + CLI::detail::to_string(low) +
              " to " + CLI::detail::to_string(high));
  return value;
}

std::string Choice(const std::string& option, const std::string& text,
                   const std::vector<std::string>& choices) {
  for (const std::string& c : choices) {
    if (text == c) return text;
  }
  std::string list;
  for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + c;
  throw UsageError{option + ": '" + SafeText(text) + "' is not one of " + list};
}

std::filesystem::path PathOption(const std::string& option, const std::string& text) {
  Require(!text.empty(), option + " needs a path, not an empty one");
  return text;
}

std::vector<Key> Script(const std::string& option, std::string_view text, bool file) {
  try {
    return file ? ParseKeyFile(text) : ParseKeyScript(text);
  } catch (const KeyScriptError& e) {
    throw UsageError{option + ": " + e.what()};
  }
}

std::string ReadKeyFile(const std::string& path) {
  std::istream* in = &std::cin;
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    Require(static_cast<bool>(file), "--keys-file: cannot read " + SafeText(path));
    in = &file;
  }
  std::string text;
  char buf[65536];
  while (in->read(buf, sizeof buf) || in->gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in->gcount()));
    Require(text.size() <= kLongestKeyFile,
            "--keys-file: " + SafeText(path) + " is larger than 16 MiB");
  }
  Require(!in->bad(), "--keys-file: cannot read " + SafeText(path));
  return text;
}

// The options of a run from what the command line said; throws UsageError.
RunOptions Check(const CommandLine& c) {
  RunOptions o;
  o.mode = c.headless ? RunMode::kHeadless : RunMode::kLive;
  // Options that mean something in one mode only, or with another option only.
  for (const char* option : {"--keys", "--keys-file", "--type-ahead", "--snapshots"}) {
    Require(c.headless || !c.Given(option), std::string(option) + " needs --headless");
  }
  for (const char* option : {"--speed", "--colours"}) {
    Require(!c.headless || !c.Given(option),
            std::string(option) + " is for the live terminal and does nothing with --headless");
  }
  Require(!(c.Given("--keys") && c.Given("--keys-file")),
          "--keys and --keys-file cannot both be given");
  Require(c.Given("--snapshots") || !c.Given("--snapshot-format"),
          "--snapshot-format needs --snapshots");
  Require(c.Given("--snapshots") || !c.Given("--font"), "--font needs --snapshots");
  Require(c.Given("--record") || !c.Given("--record-colours"), "--record-colours needs --record");

  if (c.Given("--pace")) {
    o.pace = Choice("--pace", c.pace, {"adapter", "instant"}) == "instant" ? Pace::kInstant
                                                                           : Pace::kAdapter;
  }
  if (c.Given("--speed")) o.speed = NumberOption("--speed", c.speed, 0.1, 1000.0);
  if (c.Given("--colours") && c.colours != "auto") {
    o.colours =
        ColourModeNamed(Choice("--colours", c.colours, {"auto", "direct", "256", "16", "mono"}));
  }
  if (c.Given("--keys")) o.keys = Script("--keys", c.keys, false);
  if (c.Given("--keys-file")) {
    o.keys = Script("--keys-file", ReadKeyFile(PathOption("--keys-file", c.keys_file)), true);
  }
  if (c.Given("--type-ahead")) {
    o.type_ahead = Script("--type-ahead", c.type_ahead, false);
    Require(o.type_ahead.size() <= static_cast<std::size_t>(Machine::kKeyBufferSize),
            "--type-ahead holds at most 15 keys, not " + std::to_string(o.type_ahead.size()));
  }
  if (c.Given("--snapshots")) {
    o.snapshot_dir = PathOption("--snapshots", c.snapshots);
    if (c.Given("--snapshot-format")) {
      o.snapshot_formats.clear();
      for (const std::string& name : c.snapshot_formats) {
        const auto format = SnapshotFormatNamed(name);
        Require(format.has_value(),
                "--snapshot-format: '" + SafeText(name) + "' is not one of bin, txt, html, png");
        if (std::find(o.snapshot_formats.begin(), o.snapshot_formats.end(), *format) ==
            o.snapshot_formats.end()) {
          o.snapshot_formats.push_back(*format);
        }
      }
    }
    const bool png = std::find(o.snapshot_formats.begin(), o.snapshot_formats.end(),
                               SnapshotFormat::kPng) != o.snapshot_formats.end();
    Require(png || !c.Given("--font"), "--font needs png in --snapshot-format");
    if (png) {
      const std::filesystem::path font =
          c.Given("--font") ? PathOption("--font", c.font) : kDefaultFontPath;
      try {
        o.font = PsfFont::Load(font);
      } catch (const std::runtime_error& e) {
        throw UsageError{std::string(e.what()) +
                         " (PNG snapshots need a PSF font: install console-data or give --font)"};
      }
    }
  }
  if (c.Given("--record")) o.record = PathOption("--record", c.record);
  if (c.Given("--record-colours")) {
    o.record_colours = *ColourModeNamed(
        Choice("--record-colours", c.record_colours, {"direct", "256", "16", "mono"}));
  }
  return o;
}

std::string ProgramName(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return "kestrel";
  return std::filesystem::path(argv0).filename().string();
}

}  // namespace

int RunMain(int argc, char** argv, const ProgramInfo& info,
            const std::function<void(const std::vector<std::string>& arguments)>& program) {
  const auto fail = [&](int status, const std::string& message) {
    std::cerr << info.name << ": " << SafeText(message, 300) << '\n';
    return status;
  };
  CLI::App app{info.description, info.name};
  app.set_version_flag("--version", info.name + " " + info.version);
  CommandLine c;
  struct Text {
    const char* name;
    std::string* value;
    const char* help;
  };
  app.add_flag("--headless", c.headless,
               "Run on the in-memory PC with no terminal, as fast as the host allows");
  const Text texts[] = {
      {"--keys", &c.keys,
       "Keys pressed at the key waits, e.g. \"down,enter,space,esc\" (with --headless)"},
      {"--keys-file", &c.keys_file,
       "The keys from a file (- for standard input): the same tokens over any number of lines, "
       "blank lines and lines starting with # left out (with --headless)"},
      {"--type-ahead", &c.type_ahead,
       "Keys already waiting in the keyboard buffer at the start, at most 15 (with --headless)"},
      {"--snapshots", &c.snapshots,
       "Write a screen snapshot (NNNN.bin) and an index.tsv line at every pause, key wait and the "
       "end into DIR (with --headless)"},
      {"--font", &c.font,
       "PSF console font for PNG snapshots (default /usr/share/consolefonts/default8x16.psf.gz)"},
      {"--record", &c.record,
       "Write an asciicast v2 recording of the screen (84x27, with the border) to FILE"},
      {"--record-colours", &c.record_colours,
       "Colours of the recording: direct (the default), 256, 16 or mono"},
      {"--speed", &c.speed, "Run the machine this many times faster than real time (0.1 to 1000)"},
      {"--colours", &c.colours,
       "Colours for the live terminal: auto (from the environment), direct, 256, 16 or mono"},
      {"--pace", &c.pace,
       "What drawing costs: adapter (one cell per retrace, the default) or instant"},
  };
  for (const Text& t : texts) app.add_option(t.name, *t.value, t.help);
  app.add_option("--snapshot-format", c.snapshot_formats,
                 "Snapshot formats, comma separated: bin (the default), txt, html, png")
      ->delimiter(',');
  std::vector<std::string> arguments;
  if (!info.arguments.empty()) app.add_option("arguments", arguments, info.arguments);
  RunOptions options;
  try {
    app.parse(argc, argv);
    for (const CLI::Option* option : app.get_options()) {
      if (option->count() > 0) c.given.insert(option->get_name());
    }
    options = Check(c);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitEnded;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << '\n';
    return kExitEnded;
  } catch (const CLI::ParseError& e) {
    return fail(kExitUsage, std::string(e.what()) + " (see --help)");
  } catch (const UsageError& e) {
    return fail(kExitUsage, e.message + " (see --help)");
  }
  const RunResult result = Run(options, [&] { program(arguments); });
  if (result.status != kExitEnded) return fail(result.status, result.message);
  return kExitEnded;
}

int RunMain(int argc, char** argv, const ProgramInfo& info, const std::function<void()>& program) {
  return RunMain(argc, argv, info, [&](const std::vector<std::string>&) { program(); });
}

int RunMain(int argc, char** argv, const std::function<void()>& program) {
  const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
  return RunMain(argc, argv, {name, Version(), name + ": a program on the KESTREL toolkit"},
                 program);
}

}  // namespace kestrel
