// kestrel-demo: the guided tour of the KESTREL toolkit. Live in a terminal by default; with
// --headless on the in-memory PC, driven by a key script, for tests, recordings and pictures.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "kestrel/demo.h"
#include "kestrel/headless.h"
#include "kestrel/keyscript.h"
#include "kestrel/live.h"
#include "kestrel/platform.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kScriptEnded = 3;

int Fail(int status, const std::string& message) {
  std::cerr << "kestrel-demo: " << message << '\n';
  return status;
}

struct Options {
  bool headless = false;
  double speed = 1.0;
  std::string colours = "auto";
  std::string keys;
  std::string type_ahead;
  std::string snapshots;
  std::vector<std::string> snapshot_formats = {"bin"};
  std::string font = kestrel::kDefaultFontPath;
  std::string record;
  std::string record_colours = "direct";
};

std::optional<kestrel::ColourMode> ColourModeNamed(const std::string& name) {
  if (name == "direct") return kestrel::ColourMode::kDirect;
  if (name == "256") return kestrel::ColourMode::k256;
  if (name == "16") return kestrel::ColourMode::k16;
  if (name == "mono") return kestrel::ColourMode::kMono;
  return std::nullopt;
}

int RunHeadless(const Options& options) {
  std::vector<kestrel::Key> script, ahead;
  try {
    script = kestrel::ParseKeyScript(options.keys);
    ahead = kestrel::ParseKeyScript(options.type_ahead);
  } catch (const kestrel::KeyScriptError& e) {
    return Fail(kUsageError, e.what());
  }
  if (ahead.size() > kestrel::Machine::kKeyBufferSize) {
    return Fail(kUsageError,
                "--type-ahead holds at most 15 keys, not " + std::to_string(ahead.size()));
  }

  kestrel::HeadlessOptions headless;
  if (!options.snapshots.empty()) headless.snapshot_dir = options.snapshots;
  headless.formats.clear();
  for (const std::string& name : options.snapshot_formats) {
    headless.formats.push_back(*kestrel::SnapshotFormatNamed(name));
  }
  if (std::find(headless.formats.begin(), headless.formats.end(), kestrel::SnapshotFormat::kPng) !=
          headless.formats.end() &&
      headless.snapshot_dir) {
    try {
      headless.font = kestrel::PsfFont::Load(options.font);
    } catch (const std::runtime_error& e) {
      return Fail(kUsageError, std::string(e.what()) +
                                   " (PNG snapshots need a PSF font: install console-data or "
                                   "give --font)");
    }
  }
  if (!options.record.empty()) headless.record = options.record;
  headless.record_colours = *ColourModeNamed(options.record_colours);

  kestrel::Machine machine;
  kestrel::UseMachine(&machine);
  for (const kestrel::Key& key : ahead) machine.PutKey(key);
  try {
    kestrel::HeadlessSession session(machine, std::move(script), std::move(headless));
    try {
      kestrel::RunDemo();
    } catch (const kestrel::ProgramEnd&) {
      session.ProgramEnded();
      return 0;
    } catch (const kestrel::KeyScriptEnded&) {
      session.Stopped();
      return Fail(kScriptEnded, "key script ended while waiting for a key");
    }
  } catch (const std::runtime_error& e) {
    return Fail(1, e.what());
  }
  return 0;
}

int RunLiveDemo(const Options& options) {
  if (const auto problem = kestrel::LiveTerminalProblem(0, 1)) {
    return Fail(kUsageError, *problem + "; use --headless to run without a terminal");
  }
  kestrel::LiveOptions live;
  live.speed = options.speed;
  live.colours = ColourModeNamed(options.colours);
  if (!options.record.empty()) live.record = options.record;
  live.record_colours = *ColourModeNamed(options.record_colours);
  kestrel::Machine machine;
  kestrel::UseMachine(&machine);
  try {
    kestrel::RunLive(machine, live, kestrel::RunDemo);
  } catch (const std::runtime_error& e) {
    return Fail(1, e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"KESTREL: a guided tour of a text-mode windowing toolkit on an emulated PC.",
               "kestrel-demo"};
  app.set_version_flag("--version", std::string("kestrel-demo ") + KESTREL_VERSION);
  Options options;
  app.add_flag("--headless", options.headless,
               "Run on the in-memory PC with no terminal, as fast as the host allows");
  app.add_option("--speed", options.speed,
                 "Run the machine this many times faster than real time (0.1 to 1000)")
      ->check(CLI::Range(0.1, 1000.0));
  app.add_option("--colours", options.colours,
                 "Colours for the live terminal: auto (from the environment), direct, 256, 16 or "
                 "mono")
      ->check(CLI::IsMember({"auto", "direct", "256", "16", "mono"}));
  app.add_option("--record", options.record,
                 "Write an asciicast v2 recording of the screen (84x27, with the border) to FILE");
  app.add_option("--record-colours", options.record_colours,
                 "Colours of the recording: direct (the default), 256, 16 or mono")
      ->check(CLI::IsMember({"direct", "256", "16", "mono"}));
  app.add_option("--snapshot-format", options.snapshot_formats,
                 "Snapshot formats, comma separated: bin (the default), txt, html, png")
      ->delimiter(',')
      ->check(CLI::IsMember({"bin", "txt", "html", "png"}));
  app.add_option("--font", options.font, "PSF console font for PNG snapshots")
      ->capture_default_str();
  app.add_option("--keys", options.keys,
                 "Keys pressed at the key waits, e.g. \"down,enter,space,esc\" (with --headless)");
  app.add_option("--type-ahead", options.type_ahead,
                 "Keys already waiting in the keyboard buffer at the start, at most 15 "
                 "(with --headless)");
  app.add_option("--snapshots", options.snapshots,
                 "Write a screen snapshot (NNNN.bin) and index.tsv line at every pause, key "
                 "wait and the end (with --headless)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    return Fail(kUsageError, std::string(e.what()) + " (see --help)");
  }

  const bool headless_only =
      !options.keys.empty() || !options.type_ahead.empty() || !options.snapshots.empty();
  if (!options.headless) {
    if (headless_only) {
      return Fail(kUsageError, "--keys, --type-ahead and --snapshots need --headless");
    }
    return RunLiveDemo(options);
  }
  return RunHeadless(options);
}
