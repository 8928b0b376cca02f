// The command line that RunMain gives every program: it reads the options, refuses any that is
// wrong or does nothing in the chosen mode, and runs the program with Run.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "kestrel/capture/gif_recording.h"
#include "kestrel/pc/cp437.h"
#include "kestrel/run/keyscript.h"
#include "kestrel/run/run.h"
#ifndef _WIN32
#include "kestrel/run/serve.h"
#endif
#include "options_check.h"

namespace kestrel {
namespace {

// A usage error: the message says what is wrong; the status is kExitUsage.
struct UsageError {
  // Not derived from std::exception, so it passes straight through handlers such as the
  // std::runtime_error one around the font loading in Check and reaches the handler in RunMain,
  // which adds "(see --help)".
  std::string message;
};

// The names are matched exactly, case included. "auto" has no mode here and gives nullopt like an
// unknown name, so Check tests for "auto" before it calls this. For --record-colours the option's
// own check lets just these four names through, which is why the result may be dereferenced there
// without a test.
std::optional<ColourMode> ColourModeNamed(std::string_view name) {
  if (name == "direct") return ColourMode::kDirect;
  if (name == "256") return ColourMode::k256;
  if (name == "16") return ColourMode::k16;
  if (name == "mono") return ColourMode::kMono;
  return std::nullopt;
}

// What the command line said, as text, after CLI11 has checked each value and which options go
// together.
struct CommandLine {
  bool headless = false;
  bool screen_reader = false;
  std::string announce;
  // Numbers stay text until Check or CheckServing reads them. The option's validator has by then
  // read the same text with the same ReadNumber and refused what is no number or out of range, so
  // the second reading can ignore the returned error.
  std::string speed, colours, pace, charset, palette, mouse;
  std::string keys, keys_file, type_ahead;
  std::string snapshots, font, cell_width, aspect;
  std::vector<std::string> snapshot_formats;
  std::string record, record_colours, record_hold, time_limit;
  // One entry for each URL, as --serve may name an ssh and a telnet address together.
  std::vector<std::string> serve;
  std::string host_key, authorized_keys, max_sessions, max_per_address, idle_limit, session_limit,
      log;
  bool proxy_protocol = false;
  // Which options were given at all (an option given as "" is given).
  std::set<std::string> given;
  // The name is the option's long name with its dashes, as CLI11 reports it. A name that no option
  // has simply gives false, so a misspelt one here goes unnoticed. The set is filled after
  // parsing; before that every answer is false.
  bool Given(const std::string& option) const { return given.count(option) > 0; }
};

// Ends the checking at the first rule broken, so a command line with several mistakes reports one
// of them. The message is built by the caller even when ok is true.
void Require(bool ok, const std::string& message) {
  if (!ok) throw UsageError{message};
}

// For a decimal number that from_chars found out of a double's range: whether it is out of
// range towards 0 (1e-400, 0.000...1) rather than beyond the largest double.
bool TooSmallForADouble(std::string_view text) {
  // The sign says nothing about the size, and left in place it would shift the positions counted
  // below.
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  // With no exponent, find_first_of gives npos and min turns that into the text's length, so the
  // mantissa is the whole text. The decimal point is found the same way: without one it counts as
  // standing after the last digit.
  const std::size_t e = std::min(text.find_first_of("eE"), text.size());
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros alone is 0 whatever its exponent, which counts as the small side.
  if (first == std::string_view::npos) return true;
  // The power of ten of the first digit that is not 0, then the exponent's.
  long long power = first < point ? static_cast<long long>(point - first) - 1
                                  : -static_cast<long long>(first - point);
  // The exponent is added to the mantissa's own power, as either alone can mislead: 0.001e400 has
  // -3 from the mantissa and 400 from the exponent, 397 together, so it is too large and not too
  // small.
  if (e < text.size()) {
    std::string_view exponent = text.substr(e + 1);
    // std::from_chars takes a leading minus but no plus, so the plus of "1e+400" has to go first.
    if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
    long long value = 0;
    const auto [ptr, ec] =
        std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
    // An exponent beyond a long long's range: its sign tells.
    if (ec == std::errc::result_out_of_range) return exponent[0] == '-';
    // The clamp keeps the sum from overflowing a long long. It changes no answer for a text of any
    // realistic length, since the mantissa's part is at most about as large as its number of
    // characters.
    power += std::clamp(value, -1'000'000'000LL, 1'000'000'000LL);
  }
  // The sign is enough because the caller asks only about numbers already out of a double's range,
  // which lie far from 1 on one side or the other. For 1e-400 the mantissa gives 1 - 0 - 1 = 0 and
  // the exponent -400, so the answer is true; for 1e400 it is false. A number such as 0.5 would
  // also give true, so this is no test of range by itself.
  return power < 0;
}

// TEXT read whole as a number: std::errc{} with VALUE set, result_out_of_range, or
// invalid_argument (also for a part of TEXT only, and for NaN). A number too close to 0 for a
// double is the 0 of its sign, as the nearest double is.
std::errc ReadNumber(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  // from_chars ignores the locale, so the decimal sign is a point everywhere, and it skips no
  // leading blanks.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The test of ptr refuses a number with something after it, such as "5x". It comes before the
  // range test, so trailing text makes even a huge number "not a number" rather than out of range.
  // NaN has to be refused here because every comparison with it is false, and it would pass the
  // limits in NumberIn.
  if (ec == std::errc::invalid_argument || ptr != end || text.empty() || std::isnan(value)) {
    return std::errc::invalid_argument;
  }
  // "1e-400" thus reads as 0, which --time-limit accepts and --speed refuses as below its slowest.
  // "-1e-400" becomes -0.0, which is not less than 0 and so passes a lower limit of 0; Check turns
  // that into a plain 0 where it matters.
  if (ec == std::errc::result_out_of_range && TooSmallForADouble(text)) {
    value = text[0] == '-' ? -0.0 : 0.0;
    return std::errc{};
  }
  // Either success or a number too large in size; in the second case value holds nothing to rely
  // on.
  return ec;
}

// CLI11 puts "OPTION: " before the message a validator returns.
CLI::Validator NumberIn(double low, double high) {
  // Both limits are allowed values. An empty string returned means the text is accepted, and the
  // text itself is left unchanged for the later reading.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        double value = 0;
        const std::errc ec = ReadNumber(text, value);
        if (ec == std::errc::invalid_argument) return "'" + SafeText(text) + "' is not a number";
        // "inf" is a number to from_chars, and is refused here for being above high.
        if (ec != std::errc{} || value < low || value > high) {
          return OutOfRange(text, low, high);
        }
        return {};
      },
      "");
}

CLI::Validator OneOf(std::vector<std::string> choices) {
  // The lambda keeps its own copy of the choices, as the validator is called during parsing, long
  // after this function has returned. The comparison is exact, and a refusal lists the choices in
  // the order given: "'7' is not one of 8, 9".
  return CLI::Validator(
      [choices = std::move(choices)](std::string& text) -> std::string {
        if (std::find(choices.begin(), choices.end(), text) != choices.end()) return {};
        std::string list;
        for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + c;
        return "'" + SafeText(text) + "' is not one of " + list;
      },
      "");
}

// The help shows each option's value as named (SCRIPT, DIR, ...), a flag with none, and leaves
// which options go together to the option's own text; the program's own arguments stand in the
// usage line as ProgramInfo::arguments writes them.
class Help : public CLI::Formatter {
 public:
  explicit Help(std::string arguments) : arguments_(std::move(arguments)) {}
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [OPTIONS]" + (arguments_.empty() ? "" : " " + arguments_) + "\n";
  }
  // Left empty so that CLI11 does not list the program's own arguments a second time below the
  // usage line.
  std::string make_positionals(const CLI::App*) const override { return {}; }
  std::string make_option_opts(const CLI::Option* option) const override {
    // This is the text RunMain sets with option_text, such as SCRIPT or DIR.
    const std::string& shown = option->get_option_text();
    if (!shown.empty()) return " " + shown;
    // A flag takes no value (CLI11 gives a flag a type size of 1, so the expected count tells);
    // CLI11's own text would add its Needs: and Excludes: lists.
    return option->get_expected_max() == 0 ? std::string() : std::string(" VALUE");
  }

 private:
  std::string arguments_;
};

// An option that means something only with another, or never with another; CLI11 finds the
// breach, and the message says it in the program's words.
struct Relation {
  // Both options belong to the CLI::App, so a Relation is of use only while that app lives.
  CLI::Option* option;
  CLI::Option* other;
  bool needs;  // else excludes
  std::string message;
};

// Has to run before the app parses, since CLI11 tests these relations during the parse. Each pair
// goes in with the message that Worded later looks up.
void Relate(const std::vector<Relation>& relations) {
  for (const Relation& r : relations) {
    if (r.needs) {
      r.option->needs(r.other);
    } else {
      r.option->excludes(r.other);
    }
  }
}

// The message of the relation CLI11 found broken (CLI11 names an exclusion from either side).
std::string Worded(const CLI::ParseError& e, const std::vector<Relation>& relations) {
  // CLI11's error carries no pointer to the options concerned, so the relation is found by
  // building the text CLI11 would give for each pair and comparing. Any other parse error, such as
  // a refused value or an unknown option, matches none and keeps CLI11's own words.
  const std::string what = e.what();
  for (const Relation& r : relations) {
    const std::string a = r.option->get_name(), b = r.other->get_name();
    if (r.needs
            ? what == CLI::RequiresError(a, b).what()
            : what == CLI::ExcludesError(a, b).what() || what == CLI::ExcludesError(b, a).what()) {
      return r.message;
    }
  }
  return what;
}

std::filesystem::path PathOption(const std::string& option, const std::string& text) {
  // An option given as "" counts as given, so the empty path is refused here instead of being
  // taken as no option.
  Require(!text.empty(), option + " needs a path, not an empty one");
  return text;
}

KeyScript Script(const std::string& option, std::string_view text) {
  // The option's name is put in front because the parser knows only the script and not where it
  // came from.
  try {
    return ParseKeyScript(text);
  } catch (const KeyScriptError& e) {
    throw UsageError{option + ": " + e.what()};
  }
}

std::vector<Key> TypeAhead(std::string_view text) {
  try {
    return ParseKeys(text);
  } catch (const KeyScriptError& e) {
    // Tokens that --keys accepts but a keyboard buffer cannot hold get a hint at the right option;
    // any other wrong token gets the parser's message alone.
    const char* for_keys = WaitFromToken(e.token())        ? " (a wait is for --keys)"
                           : MouseStepFromToken(e.token()) ? " (a mouse token is for --keys)"
                                                           : "";
    throw UsageError{std::string("--type-ahead: ") + e.what() + for_keys};
  }
}

// The keys of a key file; a file that cannot be read is a usage error, as a wrong key is.
KeyScript KeyFile(const std::filesystem::path& path) {
  try {
    return LoadKeyFile(path);
  } catch (const std::runtime_error& e) {  // KeyScriptError too
    throw UsageError{std::string("--keys-file: ") + e.what()};
  }
}

// The options of a run from what the command line said, its values and relations already
// checked; throws UsageError for what needs the values read: paths, key scripts, the font.
RunOptions Check(const CommandLine& c) {
  RunOptions o;
  o.keep_snapshots = false;  // the files are the snapshots: a long run's memory stays bounded
  // Without --headless the run is live, the opposite of the default in RunOptions, which suits
  // tests and embedding.
  o.mode = c.headless ? RunMode::kHeadless : RunMode::kLive;
  // Each option is copied only when given, so that the defaults stay in RunOptions alone. OneOf
  // has already refused other words, so testing one of the two choices is enough here and for the
  // charset, palette, mouse and cell width below.
  if (c.Given("--pace")) o.pace = c.pace == "instant" ? Pace::kInstant : Pace::kAdapter;
  if (c.Given("--speed")) ReadNumber(c.speed, o.speed);
  if (c.Given("--time-limit")) {
    ReadNumber(c.time_limit, o.time_limit.emplace());
    if (*o.time_limit == 0) *o.time_limit = 0;  // -0 is a limit of 0
  }
  // With "auto", as with no option, the field stays unset and the environment decides.
  if (c.Given("--colours") && c.colours != "auto") o.colours = ColourModeNamed(c.colours);
  if (c.Given("--charset")) o.charset = c.charset == "ascii" ? Charset::kAscii : Charset::kUtf8;
  if (c.Given("--palette"))
    o.palette = c.palette == "terminal" ? Palette::kTerminal : Palette::kAdapter;
  if (c.Given("--mouse")) o.mouse = c.mouse == "on";
  o.screen_reader = c.screen_reader;
  if (c.Given("--announce")) o.announce = PathOption("--announce", c.announce);
  if (c.Given("--keys")) o.keys = Script("--keys", c.keys);
  // This cannot overwrite keys from --keys: RunMain declares the two options as excluding each
  // other.
  if (c.Given("--keys-file")) {
    o.keys = KeyFile(PathOption("--keys-file", c.keys_file));
  }
  if (c.Given("--type-ahead")) {
    o.type_ahead = TypeAhead(c.type_ahead);
  }
  if (c.Given("--snapshots")) {
    o.snapshot_dir = PathOption("--snapshots", c.snapshots);
    if (c.Given("--snapshot-format")) {
      // The default list holds bin, which would otherwise be written besides the formats asked
      // for.
      o.snapshot_formats.clear();
      for (const std::string& name : c.snapshot_formats) {
        const SnapshotFormat format = *SnapshotFormatNamed(name);
        // A format named twice is kept once, in its first place: "png,txt,png" gives png and txt.
        if (std::find(o.snapshot_formats.begin(), o.snapshot_formats.end(), format) ==
            o.snapshot_formats.end()) {
          o.snapshot_formats.push_back(format);
        }
      }
    }
  }
  if (c.Given("--record")) o.record = PathOption("--record", c.record);
  // Depends on the name of the file and not just on --record being there, so the rules below
  // cannot be CLI11 relations and are tested here.
  const bool gif = o.record && IsGifRecording(*o.record);
  Require(!gif || !c.Given("--record-colours"),
          "--record-colours is for asciicast recordings, not GIF");
  if (c.Given("--record-colours")) o.record_colours = *ColourModeNamed(c.record_colours);
  // Also catches --record-hold with no --record at all, as gif is false then.
  Require(gif || !c.Given("--record-hold"), "--record-hold needs a .gif --record");
  if (c.Given("--record-hold")) {
    ReadNumber(c.record_hold, o.record_hold);
    if (o.record_hold == 0) o.record_hold = 0;  // -0 is no hold
  }
  // The pictures drawn with a font: png snapshots and GIF recordings.
  const bool png =
      c.Given("--snapshots") && std::find(o.snapshot_formats.begin(), o.snapshot_formats.end(),
                                          SnapshotFormat::kPng) != o.snapshot_formats.end();
  // These three shape pictures and nothing else, so without a PNG snapshot or a GIF they would
  // have no effect and are refused.
  for (const char* option : {"--font", "--cell-width", "--aspect"}) {
    Require(png || gif || !c.Given(option),
            std::string(option) + " needs png in --snapshot-format or a .gif --record");
  }
  if (c.Given("--cell-width")) o.cell_width = c.cell_width == "9" ? 9 : 8;
  if (c.Given("--aspect")) o.aspect = *AspectNamed(c.aspect);
  // The font is loaded only when something will be drawn with it, so a run without pictures works
  // on a host that has no console font.
  if (png || gif) {
    try {
      // An empty --font path throws UsageError, which the handler below does not catch, so that
      // message goes out without the advice to install a font.
      o.font = c.Given("--font") ? PsfFont::Load(PathOption("--font", c.font)) : DefaultFont();
    } catch (const std::runtime_error& e) {
      throw UsageError{std::string(e.what()) + " (PNG snapshots and GIF recordings need a PSF " +
                       "font: install console-data or give --font)"};
    }
  }
  // What RunOptions can say wrongly, checked as Run checks it.
  if (auto problem = OptionsProblem(o)) throw UsageError{*problem};
  return o;
}

// What serving takes from the command line besides the runs' options.
struct Serving {
  std::vector<std::string> listen;
  // These defaults are also written out in the help texts of RunMain (100, 4, 1800 and 14400
  // seconds, and - for the log) and have to be changed together with them.
  std::string host_key, authorized_keys, log = "-";
  std::size_t max_sessions = 100, max_per_address = 4;
  double idle_limit = 30 * 60, session_limit = 4 * 60 * 60;
  bool proxy_protocol = false;
};

Serving CheckServing(const CommandLine& c) {
  Serving s;
  // Called only when --serve was given. That the other serving options come with --serve has been
  // settled by the relations in RunMain.
  s.listen = c.serve;
  if (c.Given("--host-key")) s.host_key = PathOption("--host-key", c.host_key).string();
  if (c.Given("--authorized-keys")) {
    s.authorized_keys = PathOption("--authorized-keys", c.authorized_keys).string();
  }
  if (c.Given("--log")) s.log = c.log == "-" ? "-" : PathOption("--log", c.log).string();
  double number = 0;
  if (c.Given("--max-sessions")) {
    ReadNumber(c.max_sessions, number);
    // The validator allows 1 to 100000, so the conversion stays in range and cannot give 0. A
    // fraction is dropped: 2.9 becomes 2.
    s.max_sessions = static_cast<std::size_t>(number);
  }
  if (c.Given("--max-per-address")) {
    ReadNumber(c.max_per_address, number);
    s.max_per_address = static_cast<std::size_t>(number);
  }
  if (c.Given("--idle-limit")) ReadNumber(c.idle_limit, s.idle_limit);
  if (c.Given("--session-limit")) ReadNumber(c.session_limit, s.session_limit);
  s.proxy_protocol = c.proxy_protocol;
  const bool ssh = std::any_of(s.listen.begin(), s.listen.end(),
                               [](const std::string& url) { return url.rfind("ssh://", 0) == 0; });
  Require(!ssh || !s.host_key.empty(),
          "an ssh:// --serve needs --host-key FILE (made at the first start)");
  // With telnet alone the two key options would do nothing, so they are refused as other idle
  // options are.
  Require(ssh || !c.Given("--host-key"), "--host-key is for an ssh:// --serve");
  Require(ssh || !c.Given("--authorized-keys"), "--authorized-keys is for an ssh:// --serve");
  return s;
}

std::string ProgramName(const char* argv0) {
  // argv may be empty or its first entry blank, and messages still need a name in front. Otherwise
  // the folder is dropped: "/usr/bin/demo" becomes "demo".
  if (argv0 == nullptr || *argv0 == '\0') return "kestrel";
  return std::filesystem::path(argv0).filename().string();
}

}  // namespace

int RunMain(int argc, char** argv, const ProgramInfo& info,
            const std::function<void(const std::vector<std::string>& arguments)>& program) {
  // Returns the status it was given, so that a caller can report and leave in one statement.
  const auto fail = [&](int status, const std::string& message) {
    std::cerr << info.name << ": " << SafeText(message, 300) << '\n';
    return status;
  };
  CLI::App app{info.description, info.name};
  app.set_version_flag("--version", info.name + " " + info.version);
  CommandLine c;
  CLI::Option* headless =
      app.add_flag("--headless", c.headless,
                   "Run on the in-memory PC with no terminal, as fast as the host allows");
  app.formatter(std::make_shared<Help>(info.arguments));
  // Registers an option whose value is stored as text in a field of c, and returns it so that a
  // check can be chained on. CLI11 keeps a reference to the field, so c must outlive the parse.
  const auto text = [&](const char* name, const char* shown, std::string& value,
                        const std::string& help) {
    return app.add_option(name, value, help)->option_text(shown);
  };
  CLI::Option* keys = text("--keys", "SCRIPT", c.keys,
                           "Keys pressed at the key waits, e.g. \"down,enter,space,esc\" (with "
                           "--headless)");
  CLI::Option* keys_file =
      text("--keys-file", "FILE", c.keys_file,
           "The keys from a file (- for standard input): the same tokens over any number of lines, "
           "blank lines and lines starting with # left out (with --headless)");
  CLI::Option* type_ahead =
      text("--type-ahead", "SCRIPT", c.type_ahead,
           "Keys already waiting in the keyboard buffer at the start, at most " +
               std::to_string(Machine::kKeyBufferSize) + " (with --headless)");
  CLI::Option* snapshots =
      text("--snapshots", "DIR", c.snapshots,
           "Write a screen snapshot (NNNN.bin) and an index.tsv line at every pause, key wait and "
           "the end into DIR (with --headless)");
  text("--font", "FILE", c.font,
       "PSF console font for PNG snapshots and GIF recordings (default " + DefaultFontSource() +
           ")");
  text("--cell-width", "DOTS", c.cell_width,
       "Dots of a cell's width in PNG snapshots and GIF recordings: 8 (the default) or 9, where "
       "the line-drawing characters join across the ninth column")
      ->check(OneOf({"8", "9"}));
  text("--aspect", "SHAPE", c.aspect,
       "Shape of PNG snapshots and GIF recordings: square (the default, one pixel a dot) or 4:3, "
       "stretched as the monitor showed the screen")
      ->check(OneOf({"square", "4:3"}));
  CLI::Option* record =
      text("--record", "FILE", c.record,
           "Write a recording of the screen with its border to FILE: an animated GIF for a name "
           "ending in .gif, else an asciicast v2 (84x27); not a picture's name (.png, .txt, ...)");
  CLI::Option* record_colours =
      text("--record-colours", "MODE", c.record_colours,
           "Colours of the recording: direct (the default), 256, 16 or mono")
          ->check(OneOf({"direct", "256", "16", "mono"}));
  text("--record-hold", "SECONDS", c.record_hold,
       "How long a GIF recording's last frame is held before the GIF starts again: 3 by "
       "default, 0 for none (up to 3600)")
      ->check(NumberIn(0, kLongestRecordHold));
  text("--time-limit", "SECONDS", c.time_limit,
       "End the run with status 4 when it has taken this much machine time (up to 86400)")
      ->check(NumberIn(0, kLongestTimeLimit));
  CLI::Option* speed = text("--speed", "X", c.speed,
                            "Run the machine this many times faster than real time (0.1 to 1000)")
                           ->check(NumberIn(kSlowestSpeed, kFastestSpeed));
  CLI::Option* colours =
      text("--colours", "MODE", c.colours,
           "Colours for the live terminal: auto (from the environment), direct, 256, 16 or mono")
          ->check(OneOf({"auto", "direct", "256", "16", "mono"}));
  CLI::Option* charset =
      text("--charset", "SET", c.charset,
           "Characters for the live terminal: utf8 or ascii (line drawing through the "
           "terminal's line-drawing set, other glyphs as the nearest ASCII); by default from the "
           "locale")
          ->check(OneOf({"utf8", "ascii"}));
  CLI::Option* palette =
      text("--palette", "WHOSE", c.palette,
           "In 16 colours: adapter (the terminal's palette set to the adapter's colours while "
           "the run lasts, where the terminal answers for it; the default) or terminal")
          ->check(OneOf({"adapter", "terminal"}));
  CLI::Option* mouse =
      text("--mouse", "SWITCH", c.mouse,
           "The mouse in the live terminal: on (the terminal sends its mouse reports while the "
           "program has the mouse on; the default) or off (the terminal's mouse left alone)")
          ->check(OneOf({"on", "off"}));
  CLI::Option* screen_reader = app.add_flag(
      "--screen-reader", c.screen_reader,
      "In the live terminal, the cursor shown where a screen reader should read: on the menu's "
      "highlighted item, else after the last text in the top window");
  text("--announce", "FILE", c.announce,
       "Write what a screen reader is told into FILE, one line each: the machine time in "
       "seconds, a tab, the announcement (what has the focus once it changed: the menu's item, "
       "a window's title and text; at most 80 characters)");
  text("--pace", "PACE", c.pace,
       "What drawing costs: adapter (one cell per retrace, the default) or instant")
      ->check(OneOf({"adapter", "instant"}));
  // The delimiter splits the list before the check, so each name is tested by itself, and Check
  // can dereference SnapshotFormatNamed without a test.
  CLI::Option* snapshot_format =
      app.add_option("--snapshot-format", c.snapshot_formats,
                     "Snapshot formats, comma separated: bin (the default), txt, html, png")
          ->option_text("LIST")
          ->delimiter(',')
          ->check(OneOf({"bin", "txt", "html", "png"}));
  CLI::Option* serve =
      app.add_option("--serve", c.serve,
                     "Serve the program to many callers at once instead: ssh://[ADDRESS]:PORT "
                     "or telnet://[ADDRESS]:PORT, either or both, each caller a run of its own "
                     "(telnet carries everything in the clear: for public demos and BBS "
                     "clients); ends at SIGTERM or SIGINT")
          ->option_text("URL");
  CLI::Option* host_key = text("--host-key", "FILE", c.host_key,
                               "With an ssh:// --serve: the server's ed25519 key, made (mode "
                               "0600) at the first start; refused if others may read it");
  CLI::Option* authorized_keys =
      text("--authorized-keys", "FILE", c.authorized_keys,
           "With an ssh:// --serve: only the keys in FILE (OpenSSH's format) may log in; by "
           "default anyone may, with any name");
  CLI::Option* max_sessions =
      text("--max-sessions", "N", c.max_sessions, "With --serve: sessions at once (100)")
          ->check(NumberIn(1, 100000));
  CLI::Option* max_per_address = text("--max-per-address", "N", c.max_per_address,
                                      "With --serve: connections at once from one address (4)")
                                     ->check(NumberIn(1, 100000));
  CLI::Option* idle_limit =
      text("--idle-limit", "SECONDS", c.idle_limit,
           "With --serve: a session with no key for this long ends (1800; 0: none)")
          ->check(NumberIn(0, 31'536'000));
  CLI::Option* session_limit = text("--session-limit", "SECONDS", c.session_limit,
                                    "With --serve: a session ends after this long (14400; 0: none)")
                                   ->check(NumberIn(0, 31'536'000));
  CLI::Option* proxy_protocol =
      app.add_flag("--proxy-protocol", c.proxy_protocol,
                   "With --serve: each connection starts with a PROXY header (v1 or v2) naming "
                   "the caller, as a load balancer's send-proxy sends it");
  CLI::Option* log = text("--log", "FILE", c.log,
                          "With --serve: one JSON line an event to FILE (appended), - for "
                          "standard output (the default)");
  // Declared outside the try block because the handler for parse errors needs it to word the
  // message.
  std::vector<Relation> relations;
  for (CLI::Option* option : {keys, keys_file, type_ahead, snapshots}) {
    relations.push_back({option, headless, true, option->get_name() + " needs --headless"});
  }
  for (CLI::Option* option : {speed, colours, charset, palette, mouse, screen_reader}) {
    relations.push_back(
        {option, headless, false,
         option->get_name() + " is for the live terminal and does nothing with --headless"});
  }
  // Since --serve excludes --headless, which --keys, --keys-file, --type-ahead and --snapshots
  // need, those four cannot be combined with --serve either and have no relation of their own for
  // it.
  relations.push_back({keys, keys_file, false, "--keys and --keys-file cannot both be given"});
  relations.push_back(
      {serve, headless, false, "--serve runs live for each caller, not with --headless"});
  relations.push_back({serve, record, false, "--serve records nothing: --record is for one run"});
  for (CLI::Option* option : {host_key, authorized_keys, max_sessions, max_per_address, idle_limit,
                              session_limit, proxy_protocol, log}) {
    relations.push_back({option, serve, true, option->get_name() + " needs --serve"});
  }
  relations.push_back({snapshot_format, snapshots, true, "--snapshot-format needs --snapshots"});
  relations.push_back({record_colours, record, true, "--record-colours needs --record"});
  Relate(relations);
  std::vector<std::string> arguments;
  // Registered only when the program says it takes arguments; otherwise CLI11 refuses any extra
  // word as a usage error.
  if (!info.arguments.empty()) app.add_option("arguments", arguments, info.arguments);
  RunOptions options;
  Serving serving;
  try {
    app.parse(argc, argv);
    // Has to come between the parse and Check: an empty field does not tell an absent option from
    // one given as "", but the count does, and both checks ask Given.
    for (const CLI::Option* option : app.get_options()) {
      if (option->count() > 0) c.given.insert(option->get_name());
    }
    options = Check(c);
    if (c.Given("--serve")) serving = CheckServing(c);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitEnded;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << '\n';
    return kExitEnded;
  } catch (const CLI::ParseError& e) {
    return fail(kExitUsage, Worded(e, relations) + " (see --help)");
  } catch (const UsageError& e) {
    return fail(kExitUsage, e.message + " (see --help)");
  }
  if (c.Given("--serve")) {
#ifdef _WIN32
    return fail(kExitUsage, "--serve is for POSIX hosts: serving is not in the Windows build");
#else
    ServeOptions serve_options;
    serve_options.listen = serving.listen;
    serve_options.host_key = serving.host_key;
    serve_options.authorized_keys = serving.authorized_keys;
    serve_options.max_sessions = serving.max_sessions;
    serve_options.max_per_address = serving.max_per_address;
    serve_options.idle_limit =
        std::chrono::milliseconds(static_cast<std::int64_t>(serving.idle_limit * 1000));
    serve_options.session_limit =
        std::chrono::milliseconds(static_cast<std::int64_t>(serving.session_limit * 1000));
    serve_options.proxy_protocol = serving.proxy_protocol;
    serve_options.log = serving.log;
    try {
      // Each caller's run has a thread of its own, so program may be running several times at
      // once, and all of those runs share the one list of arguments. The references stay valid
      // because Serve ends every session before it returns.
      Serve(
          serve_options, info, [&] { program(arguments); }, options);
    } catch (const std::invalid_argument& e) {
      return fail(kExitUsage, e.what());
    } catch (const std::exception& e) {
      return fail(kExitFailed, e.what());
    }
    return kExitEnded;
#endif
  }
  const RunResult result = Run(options, [&] { program(arguments); });
  // The status is passed on as it is, so a script that ran out or a time limit reached can be told
  // apart from a failure by whoever started the program.
  if (result.status != kExitEnded) return fail(result.status, result.message);
  // Reached only when the program ended normally. Leftover keys often mean the script no longer
  // fits the program, so they are reported, but they do not change the status.
  if (result.keys_left > 0) {
    std::cerr << info.name << ": the program ended with " << result.keys_left
              << (result.keys_left == 1 ? " key" : " keys") << " of the script unused\n";
  }
  return kExitEnded;
}

int RunMain(int argc, char** argv, const ProgramInfo& info, const std::function<void()>& program) {
  // The lambda takes the argument list and drops it. That parameter also selects the overload
  // above; a lambda without it would call this same function again without end.
  return RunMain(argc, argv, info, [&](const std::vector<std::string>&) { program(); });
}

int RunMain(int argc, char** argv, const std::function<void()>& program) {
  // argc can be 0, and then argv[0] is not a name to read.
  const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
  return RunMain(argc, argv, {name, Version(), name + ": a program on the KESTREL toolkit"},
                 program);
}

}  // namespace kestrel
